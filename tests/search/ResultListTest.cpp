// SPDX-License-Identifier: GPL-3.0-or-later
#include "CResultList.h"
#include "NetworkLog.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace lumora {
namespace {

using test::ReadAll;
using test::WriteFile;

TEST(ResultList, NameIsTheSignedTick)
{
    EXPECT_EQ(CResultList::FileName("/d", 123), "/d/filelist123");
    EXPECT_EQ(CResultList::FileName("/d", 0xFFFFFFFFu), "/d/filelist-1");
}

TEST(ResultList, WritesCrLfLinesAndReadsThemBack)
{
    const std::string folder = test::MakeTempFolder();
    CResultList list;
    ASSERT_TRUE(list.Create(CResultList::FileName(folder, 42)));
    EXPECT_TRUE(list.WriteUrl("http://1.2.3.4:5/get/1/a b.jpg"));
    EXPECT_TRUE(list.WriteUrl("http://1.2.3.4:5/get/2/c.jpg"));
    ASSERT_TRUE(list.ReopenForReading());
    EXPECT_FALSE(list.WriteUrl("late")); // a closed writer ignores writes
    EXPECT_EQ(ReadAll(list.Path()), "http://1.2.3.4:5/get/1/a b.jpg\r\nhttp://1.2.3.4:5/get/2/c.jpg\r\n");
    std::string line;
    ASSERT_TRUE(list.ReadLine(line));
    EXPECT_EQ(line, "http://1.2.3.4:5/get/1/a b.jpg\r\n");
    ASSERT_TRUE(list.ReadLine(line));
    EXPECT_FALSE(list.ReadLine(line));
}

TEST(ResultList, LongLineComesInPieces)
{
    const std::string folder = test::MakeTempFolder();
    CResultList list;
    ASSERT_TRUE(list.Create(folder + "/filelist1"));
    list.WriteUrl(std::string(5000, 'x'));
    ASSERT_TRUE(list.ReopenForReading());
    std::string line;
    ASSERT_TRUE(list.ReadLine(line));
    EXPECT_EQ(line.size(), 4095u);
    ASSERT_TRUE(list.ReadLine(line));
    EXPECT_EQ(line, std::string(905, 'x') + "\r\n");
}

TEST(ResultList, CannotCreateInMissingFolder)
{
    CResultList list;
    EXPECT_FALSE(list.Create(test::MakeTempFolder() + "/missing/filelist1"));
    EXPECT_FALSE(list.WriteUrl("x"));
}

TEST(ResultList, WriterAndCloserOnTwoThreads)
{
    const std::string folder = test::MakeTempFolder();
    CResultList list;
    ASSERT_TRUE(list.Create(folder + "/filelist2"));
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            list.WriteUrl("http://1.2.3.4:1/get/1/x.jpg");
    });
    list.ReopenForReading();
    writer.join();
    list.Close();
}

TEST(NetworkLog, AppendsUnchangedAndEmptiesPast32000)
{
    GetLog();
    // Bring the log to a known state: past the limit, then read once.
    AppendLog(std::string(kNetworkLogLimit + 1, 'x'));
    EXPECT_EQ(GetLog(), "");
    AppendLog("a");
    AppendLog("b\r\n");
    EXPECT_EQ(GetLog(), "ab\r\n");
    EXPECT_EQ(GetLog(), "ab\r\n"); // reading does not empty it

    // Exactly the limit is kept; one more character empties it at the next read.
    AppendLog(std::string(kNetworkLogLimit - 4, 'y'));
    EXPECT_EQ(GetLog().size(), kNetworkLogLimit);
    AppendLog("z");
    EXPECT_EQ(GetLog(), "");
    AppendLog("new\r\n");
    EXPECT_EQ(GetLog(), "new\r\n");
}

// Between two reads a peer may send endless lines: the log keeps at most
// its limit and one character more, which the next read empties.
TEST(NetworkLog, AppendsBetweenReadsAreBounded)
{
    AppendLog(std::string(kNetworkLogLimit + 1, 'x'));
    GetLog();
    for (int i = 0; i < 20000; ++i)
        AppendLog("X-Header-" + std::to_string(i) + ": " + std::string(4000, 'h') + "\r\n");
    EXPECT_EQ(NetworkLogSize(), kNetworkLogLimit + 1);
    EXPECT_EQ(GetLog(), "");
    AppendLog(std::string(3 * kNetworkLogLimit, 'y'));
    EXPECT_EQ(NetworkLogSize(), kNetworkLogLimit + 1);
    EXPECT_EQ(GetLog(), "");
    AppendLog("after\r\n");
    EXPECT_EQ(GetLog(), "after\r\n");
}

TEST(NetworkLog, ConcurrentAppendsKeepWholeTexts)
{
    AppendLog(std::string(kNetworkLogLimit + 1, 'x'));
    GetLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                AppendLog(std::string(1, char('a' + t)) + "123456789\r\n");
        });
    }
    for (int i = 0; i < 50; ++i)
        GetLog();
    for (auto& th : threads)
        th.join();
    const std::string log = GetLog();
    ASSERT_EQ(log.size(), 4u * 200 * 12);
    for (size_t i = 0; i < log.size(); i += 12)
        EXPECT_EQ(log.substr(i + 1, 11), "123456789\r\n");
}

} // namespace
} // namespace lumora
