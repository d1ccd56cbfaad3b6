// SPDX-License-Identifier: GPL-3.0-or-later
#include "CResultList.h"
#include "NetworkLog.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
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
    // Read as a signed 32-bit value, the tick 0xFFFFFFFF is -1, so the name carries a minus sign
    // instead of ten digits.
    EXPECT_EQ(CResultList::FileName("/d", 0xFFFFFFFFu), "/d/filelist-1");
}

// Only what a result list can be goes: the exact name, a regular file, and
// nothing but URL lines. Whatever else carries such a name is the user's.
TEST(ResultList, LeftoversOfEarlierRunsOnly)
{
    const std::string folder = test::MakeTempFolder();
    struct Case {
        const char* name;
        std::string content;
        // True when RemoveLeftovers is expected to delete the file. Only an exact filelist name
        // with a plain number and content made solely of CRLF-ended URL lines goes, and empty
        // content counts. Extra text, an unfinished last line, a suffix, no number, too long a
        // number or a prefix all keep the file.
        bool removed;
    } cases[] = {
        {"filelist123", "http://1.2.3.4:5/get/1/a.jpg\r\nhttp://1.2.3.4:5/get/2/b.jpg\r\n", true},
        {"filelist-5", "", true},
        {"filelist77", "my notes\n", false},
        {"filelist78", "http://1.2.3.4:5/get/1/a.jpg\r\nno line end", false},
        {"filelist12x", "http://1.2.3.4:5/get/1/a.jpg\r\n", false},
        {"filelist", "", false},
        {"filelist12345678901", "", false},
        {"1_filelist9", "", false},
    };
    for (const Case& c : cases)
        WriteFile(folder + "/" + c.name, c.content);
    // A link and a folder of that name stay too.
    ASSERT_EQ(::symlink((folder + "/filelist123").c_str(), (folder + "/filelist9").c_str()), 0);
    // This folder gets a result-list name but is not a regular file.
    ASSERT_EQ(::mkdir((folder + "/filelist10").c_str(), 0700), 0);

    // Only the two true cases count; the link and the folder are not in the returned list.
    const std::vector<std::string> removed = CResultList::RemoveLeftovers(folder);
    EXPECT_EQ(removed.size(), 2u);
    for (const Case& c : cases) {
        struct stat st{};
        // stat failing means the name is gone, which must match the case's expectation.
        EXPECT_EQ(::stat((folder + "/" + c.name).c_str(), &st) != 0, c.removed) << c.name;
    }
    struct stat st{};
    // lstat checks the link itself. Its target, filelist123, was removed, so stat would fail here
    // even though the link stays.
    EXPECT_EQ(::lstat((folder + "/filelist9").c_str(), &st), 0);
    EXPECT_EQ(::stat((folder + "/filelist10").c_str(), &st), 0);
}

TEST(ResultList, NeverTakesAnExistingFile)
{
    const std::string folder = test::MakeTempFolder();
    WriteFile(folder + "/filelist42", "mine");
    CResultList list;
    // Create refuses a name that already exists rather than truncating it, so the user's content
    // survives.
    EXPECT_FALSE(list.Create(CResultList::FileName(folder, 42)));
    EXPECT_EQ(ReadAll(folder + "/filelist42"), "mine");
}

TEST(ResultList, WritesCrLfLinesAndReadsThemBack)
{
    const std::string folder = test::MakeTempFolder();
    CResultList list;
    ASSERT_TRUE(list.Create(CResultList::FileName(folder, 42)));
    EXPECT_TRUE(list.WriteUrl("http://1.2.3.4:5/get/1/a b.jpg"));
    EXPECT_TRUE(list.WriteUrl("http://1.2.3.4:5/get/2/c.jpg"));
    ASSERT_TRUE(list.ReopenForReading());
    // ReopenForReading closes the writer, so later writes report failure instead of landing in the
    // file.
    EXPECT_FALSE(list.WriteUrl("late")); // a closed writer ignores writes
    EXPECT_EQ(ReadAll(list.Path()), "http://1.2.3.4:5/get/1/a b.jpg\r\nhttp://1.2.3.4:5/get/2/c.jpg\r\n");
    std::string line;
    ASSERT_TRUE(list.ReadLine(line));
    // ReadLine hands back the line with its CRLF still on it.
    EXPECT_EQ(line, "http://1.2.3.4:5/get/1/a b.jpg\r\n");
    ASSERT_TRUE(list.ReadLine(line));
    // Two lines were written, so a third read reports the end.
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
    // A 5000-character URL is read in pieces: first 4095 characters, then the remaining 5000 -
    // 4095 = 905 plus CRLF.
    EXPECT_EQ(line.size(), 4095u);
    ASSERT_TRUE(list.ReadLine(line));
    EXPECT_EQ(line, std::string(905, 'x') + "\r\n");
}

TEST(ResultList, CannotCreateInMissingFolder)
{
    CResultList list;
    // With the parent folder absent, Create fails and leaves no writer, so WriteUrl returns false.
    EXPECT_FALSE(list.Create(test::MakeTempFolder() + "/missing/filelist1"));
    EXPECT_FALSE(list.WriteUrl("x"));
}

TEST(ResultList, WriterAndCloserOnTwoThreads)
{
    const std::string folder = test::MakeTempFolder();
    CResultList list;
    ASSERT_TRUE(list.Create(folder + "/filelist2"));
    // Writes race with ReopenForReading and Close; nothing about the content is asserted, and the
    // test only requires that neither side crashes or hangs.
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
    // Appending past the limit and reading once empties whatever earlier tests left, whatever its
    // size.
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
    // One character past the limit makes the next read return nothing and empty the log.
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
    // However much is appended between reads, the stored size stops at the limit plus one.
    EXPECT_EQ(NetworkLogSize(), kNetworkLogLimit + 1);
    EXPECT_EQ(GetLog(), "");
    // A single text three times the limit is bounded the same way.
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
    // These reads run while the threads append. The final check shows they empty nothing, because
    // the total stays small.
    for (int i = 0; i < 50; ++i)
        GetLog();
    for (auto& th : threads)
        th.join();
    const std::string log = GetLog();
    // Each text is one letter plus "123456789\r\n", which is 12 characters, and 4 threads × 200
    // texts × 12 = 9600 characters.
    ASSERT_EQ(log.size(), 4u * 200 * 12);
    for (size_t i = 0; i < log.size(); i += 12)
        EXPECT_EQ(log.substr(i + 1, 11), "123456789\r\n");
}

} // namespace
} // namespace lumora
