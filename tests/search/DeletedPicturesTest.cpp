// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeletedPictures.h"
#include "ResultTally.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

namespace lumora {
namespace {

std::string Urn(int n)
{
    // 32 base32 digits that differ for every n.
    std::string digits(32, 'A');
    for (int i = 31; i >= 0 && n > 0; --i, n /= 26)
        digits[size_t(i)] = char('A' + n % 26);
    return "urn:sha1:" + digits;
}

bool Exists(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

// A full list is loaded from a file rather than built by as many Adds: each
// Add rewrites and syncs the whole file, and ten thousand of them took
// minutes on a slow disk.
TEST(DeletedPictures, KeepsTheNewestTenThousandAcrossARestart)
{
    const int kMax = int(CDeletedPictures::kMaxEntries);
    const std::string path = test::MakeTempFolder("deleted") + "/deleted-pictures";
    {
        CDeletedPictures list;
        EXPECT_TRUE(list.Load(path)) << "a missing file is an empty list";
        EXPECT_EQ(list.Count(), 0u);
        // Oldest first, as the list writes it, and one more than it keeps.
        std::string text;
        for (int i = 0; i <= kMax; ++i)
            text += Urn(i) + "\n";
        test::WriteFile(path, text);
        EXPECT_TRUE(list.Load(path));
        EXPECT_EQ(list.Count(), CDeletedPictures::kMaxEntries);
        EXPECT_FALSE(list.Contains(Urn(0))) << "the oldest in the file goes";
        ASSERT_TRUE(list.Add(Urn(kMax + 1)));
        EXPECT_EQ(list.Count(), CDeletedPictures::kMaxEntries);
        EXPECT_FALSE(list.Contains(Urn(1))) << "the oldest goes when one more is added";
        EXPECT_TRUE(list.Contains(Urn(2)));
        // Letter case of the digits does not matter.
        std::string lower = Urn(5);
        for (size_t i = 9; i < lower.size(); ++i)
            lower[i] = char(std::tolower(lower[i]));
        EXPECT_TRUE(list.Contains(lower));
        // Added again, an entry becomes the newest: it outlives the next drop.
        ASSERT_TRUE(list.Add(Urn(2)));
        ASSERT_TRUE(list.Add(Urn(20000)));
        EXPECT_TRUE(list.Contains(Urn(2)));
        EXPECT_FALSE(list.Contains(Urn(3)));
        EXPECT_FALSE(list.Add("urn:sha1:short")) << "no URN";
    }
    CDeletedPictures again;
    EXPECT_TRUE(again.Load(path));
    EXPECT_EQ(again.Count(), CDeletedPictures::kMaxEntries);
    EXPECT_TRUE(again.Contains(Urn(2)));
    EXPECT_TRUE(again.Contains(Urn(20000)));
    EXPECT_FALSE(again.Contains(Urn(3)));
    EXPECT_TRUE(again.Contains(Urn(kMax + 1)));
}

TEST(DeletedPictures, AListThatCannotBeReadIsSetAside)
{
    // A folder, FIFO or device in its place is left alone instead
    // (OwnFiles.EveryLoaderLeavesAFifoADeviceOrAFolderAloneAndGoesOn).
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"not a list", "<html>what is this</html>\n"},
        {"one bad line among URNs", Urn(1) + "\n" + "urn:sha1:TOOSHORT\n" + Urn(2) + "\n"},
        {"binary", std::string("\x00\xff\x13\x37", 4)},
        {"a line far too long", std::string(100000, 'A')},
    };
    for (const Case& c : cases) {
        const std::string folder = test::MakeTempFolder("deleted");
        const std::string path = folder + "/deleted-pictures";
        test::WriteFile(path, c.content);
        CDeletedPictures list;
        EXPECT_FALSE(list.Load(path)) << c.what;
        EXPECT_EQ(list.Count(), 0u) << c.what;
        EXPECT_TRUE(Exists(path + ".bad")) << c.what;
        EXPECT_FALSE(Exists(path)) << c.what;
        // And the list works from there on.
        EXPECT_TRUE(list.Add(Urn(7))) << c.what;
        EXPECT_EQ(test::ReadAll(path), Urn(7) + "\n") << c.what;
    }
}

TEST(DeletedPictures, ClearedListStaysEmptyAcrossARestart)
{
    const std::string path = test::MakeTempFolder("deleted") + "/refused-pictures";
    CDeletedPictures list;
    list.Load(path);
    ASSERT_TRUE(list.Add(Urn(1)));
    ASSERT_TRUE(list.Clear());
    EXPECT_FALSE(list.Contains(Urn(1)));
    CDeletedPictures again;
    EXPECT_TRUE(again.Load(path));
    EXPECT_EQ(again.Count(), 0u);
}

TEST(DeletedPictures, BlankLinesAndCrLfAreRead)
{
    const std::string path = test::MakeTempFolder("deleted") + "/deleted-pictures";
    test::WriteFile(path, Urn(1) + "\r\n\r\n" + Urn(2) + "\n");
    CDeletedPictures list;
    EXPECT_TRUE(list.Load(path));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_FALSE(Exists(path + ".bad"));
}

TEST(ResultsLine, CountsWhatWasKeptAndWhy)
{
    struct Case {
        ResultCounts counts;
        const char* text;
    };
    const Case cases[] = {
        {{}, "0 kept"},
        {{12, 3, 1, 0, 2, 0}, "12 kept, 3 duplicates, 1 not a picture, 2 too small"},
        {{1, 1, 2, 1, 1, 1}, "1 kept, 1 duplicate, 2 not a picture, 1 not the announced picture, 1 too small, "
                             "1 deleted before"},
        {{0, 0, 0, 4, 0, 2}, "0 kept, 4 not the announced picture, 2 deleted before"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeResults(c.counts), c.text);

    CResultTally tally;
    tally.Count(CResultTally::Kept);
    tally.Count(CResultTally::Duplicate);
    tally.Count(CResultTally::Duplicate);
    tally.Uncount(CResultTally::Duplicate);
    EXPECT_EQ(DescribeResults(tally.Read()), "1 kept, 1 duplicate");
    tally.Reset();
    EXPECT_EQ(DescribeResults(tally.Read()), "0 kept");
}

} // namespace
} // namespace lumora
