// SPDX-License-Identifier: GPL-3.0-or-later
#include "HitFilter.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// The library's excluded-words test: any line of the stored text occurring
// in the (lower-cased) name drops it; words are compared as stored.
std::function<bool(const std::string&)> Excluding(std::vector<std::string> words)
{
    // The words are captured by copy and compared case-sensitively. The first word found as a
    // substring drops the name.
    return [words](const std::string& name) {
        for (const auto& w : words) {
            if (name.find(w) != std::string::npos)
                return false;
        }
        return true;
    };
}

// One hit to filter: its name, its size in bytes, the excluded words, and the verdict expected.
struct FilterCase {
    const char* what;
    std::string name;
    uint32_t size;
    std::vector<std::string> excluded;
    HitVerdict expected;
};

class HitFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(HitFilterTable, FirstFailingTestDecides)
{
    const FilterCase& c = GetParam();
    SearchSettings settings; // minSizeKb 40, maxSizeKb 1024, maxNameLength 20
    // FilterHit is called a second time only to print the verdict's name when the check fails.
    EXPECT_EQ(FilterHit(c.name, c.size, settings, Excluding(c.excluded)), c.expected)
        << c.what << ": " << HitVerdictName(FilterHit(c.name, c.size, settings, Excluding(c.excluded)));
}

// 100 KiB lies between the default 40 KiB minimum and the 1024 KiB maximum.
constexpr uint32_t kOk = 100 * 1024;

// A name is refused at 20 bytes and accepted at 19, so length must stay below maxNameLength. Size
// must be strictly above min×1024 and strictly below max×1024. Blocked words match in any case and
// inside other words. Excluded words are matched against the lower-cased name, so a stored capital
// never matches. The order of tests is line break, length, too small, too large, blocked word,
// excluded word.
INSTANTIATE_TEST_SUITE_P(
    Cases, HitFilterTable,
    ::testing::Values(
        FilterCase{"plain", "sunset.jpg", kOk, {}, HitVerdict::Accepted},
        FilterCase{"19 characters", std::string(15, 'a') + ".jpg", kOk, {}, HitVerdict::Accepted},
        FilterCase{"exactly maxNameLength", std::string(16, 'a') + ".jpg", kOk, {}, HitVerdict::NameTooLong},
        FilterCase{"exactly min", "a.jpg", 40 * 1024, {}, HitVerdict::TooSmall},
        FilterCase{"one above min", "a.jpg", 40 * 1024 + 1, {}, HitVerdict::Accepted},
        FilterCase{"exactly max", "a.jpg", 1024 * 1024, {}, HitVerdict::TooLarge},
        FilterCase{"one below max", "a.jpg", 1024 * 1024 - 1, {}, HitVerdict::Accepted},
        FilterCase{"blocked word in capitals", "Sunset_XXX.JPG", kOk, {}, HitVerdict::BlockedWord},
        FilterCase{"blocked word inside a word", "Essex.jpg", kOk, {}, HitVerdict::BlockedWord},
        FilterCase{"excluded word with a capital never matches", "beach.jpg", kOk, {"Beach"}, HitVerdict::Accepted},
        FilterCase{"excluded word", "beach.jpg", kOk, {"beach"}, HitVerdict::ExcludedWord},
        FilterCase{"excluded word against lower-cased name", "BEACH.jpg", kOk, {"beach"}, HitVerdict::ExcludedWord},
        // Order: each name fails several tests, the first one counts.
        FilterCase{"long and small", std::string(30, 'a'), 10, {}, HitVerdict::NameTooLong},
        FilterCase{"small and blocked", "sex.jpg", 10, {}, HitVerdict::TooSmall},
        FilterCase{"large and blocked", "sex.jpg", 2000 * 1024, {}, HitVerdict::TooLarge},
        FilterCase{"blocked and excluded", "sex.jpg", kOk, {"sex"}, HitVerdict::BlockedWord},
        // A line break would let a peer add lines to the result list.
        FilterCase{"LF", "a.jpg\nhttp://x", kOk, {}, HitVerdict::LineBreak},
        FilterCase{"CR", "a\r.jpg", kOk, {}, HitVerdict::LineBreak},
        FilterCase{"CR before length test", std::string(30, 'a') + "\r", kOk, {}, HitVerdict::LineBreak},
        FilterCase{"UTF-8 bytes count as length", "\xc3\xa9t\xc3\xa9 pr\xc3\xa8s.jpg", kOk, {}, HitVerdict::Accepted}));

TEST(HitFilter, BlockedWordsInOrderAndAll)
{
    SearchSettings settings;
    // The limit is raised so length never decides, and nullptr stands for no excluded words.
    settings.maxNameLength = 255;
    for (const char* word : {"child", "lsm", "sex", "xxx", "porn", "fuck", "pussy"}) {
        EXPECT_EQ(FilterHit(std::string("a") + word + "b.jpg", kOk, settings, nullptr), HitVerdict::BlockedWord)
            << word;
    }
}

TEST(HitFilter, OddSettingsDoNotWrap)
{
    SearchSettings settings;
    settings.maxNameLength = 0;
    // A zero maximum length refuses every name.
    EXPECT_EQ(FilterHit("a.jpg", kOk, settings, nullptr), HitVerdict::NameTooLong);
    settings.maxNameLength = 1000;
    settings.minSizeKb = -5;
    // 0x7fffffff KiB is more than 2^32 bytes. A wrapped limit would refuse 0xffffffff, and a
    // negative minimum must still accept size 0.
    settings.maxSizeKb = 0x7fffffff; // more than 2^32 bytes
    EXPECT_EQ(FilterHit("a.jpg", 0xffffffffu, settings, nullptr), HitVerdict::Accepted);
    EXPECT_EQ(FilterHit("a.jpg", 0, settings, nullptr), HitVerdict::Accepted);
    // A long name is looked at in full, not only its first 259 bytes.
    EXPECT_EQ(FilterHit(std::string(300, 'a') + "porn.jpg", kOk, settings, nullptr), HitVerdict::BlockedWord);
}

TEST(HitFilter, LowerCaseTouchesOnlyAsciiLetters)
{
    // Only ASCII A–Z are lowered, and the two bytes of the UTF-8 "É" stay as they are.
    EXPECT_EQ(LowerCaseName("AbC\xc3\x89.JPG"), "abc\xc3\x89.jpg");
}

} // namespace
} // namespace lumora
