// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTally.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(ResultTally, WhyNothingWasKept)
{
    struct Case {
        ResultCounts counts;
        const char* expected;
    } cases[] = {
        {{.kept = 1, .tooSmall = 3}, ""},
        {{}, "Nothing found"},
        {{.tooSmall = 4}, "4 found, all smaller than 960 x 540"},
        {{.duplicates = 2}, "2 found, all in the cache already"},
        {{.deleted = 1}, "1 found, all deleted before"},
        {{.notPicture = 3}, "3 found, none of them a picture"},
        {{.duplicates = 2, .notPicture = 1, .refusedBefore = 1},
         "4 found, none kept: 2 duplicates, 1 not a picture, 1 refused before"},
    };
    // If anything was kept, the text is empty. A single nonzero reason gives an "all ..."
    // sentence, and the 960 and 540 passed here appear in the too-small one. Several reasons are
    // summed, 2 + 1 + 1 = 4, and then listed.
    for (const Case& c : cases)
        EXPECT_EQ(ExplainNothingKept(c.counts, 960, 540), c.expected);
}

} // namespace
} // namespace lumora
