// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTally.h"

namespace lumora {

std::string DescribeResults(const ResultCounts& counts)
{
    // The kept count always leads, even at 0, which ExplainNothingKept relies on when it cuts it
    // off.
    std::string text = std::to_string(counts.kept) + " kept";
    // The singular is used only for exactly 1; most reasons give the same words for both.
    const auto add = [&text](int n, const char* one, const char* many) {
        if (n > 0)
            text += ", " + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(counts.duplicates, "duplicate", "duplicates");
    add(counts.notPicture, "not a picture", "not a picture");
    add(counts.notAnnounced, "not the announced picture", "not the announced picture");
    add(counts.tooSmall, "too small", "too small");
    add(counts.deleted, "deleted before", "deleted before");
    add(counts.refusedBefore, "refused before", "refused before");
    return text;
}

std::string ExplainNothingKept(const ResultCounts& counts, int minWidth, int minHeight)
{
    if (counts.kept > 0)
        return std::string();
    // kept is 0 here, so found sums only the refused results.
    const int found = counts.duplicates + counts.notPicture + counts.notAnnounced + counts.tooSmall +
                      counts.deleted + counts.refusedBefore;
    if (found == 0)
        return "Nothing found";
    const std::string start = std::to_string(found) + " found, ";
    // A single reason shared by every result gets its own sentence, tested in this order.
    // notAnnounced or refusedBefore alone, or any mix, falls through to the full list, as in "3
    // found, none kept: 2 duplicates, 1 not a picture".
    if (counts.tooSmall == found)
        return start + "all smaller than " + std::to_string(minWidth) + " x " + std::to_string(minHeight);
    if (counts.duplicates == found)
        return start + "all in the cache already";
    if (counts.deleted == found)
        return start + "all deleted before";
    if (counts.notPicture == found)
        return start + "none of them a picture";
    ResultCounts rest = counts;
    const std::string reasons = DescribeResults(rest);
    // "0 kept, 2 duplicates, ..." without its kept count.
    return start + "none kept: " + reasons.substr(reasons.find(", ") + 2);
}

void CResultTally::Reset()
{
    // Each count is zeroed on its own.
    for (auto& count : counts_)
        count = 0;
}

void CResultTally::Count(Reason reason)
{
    // The reason indexes counts_ directly; the array holds one atomic per enumerator, with
    // RefusedBefore the last.
    ++counts_[reason];
}

void CResultTally::Uncount(Reason reason)
{
    --counts_[reason];
}

ResultCounts CResultTally::Read() const
{
    // Each count is loaded separately, so a Read while other threads count may mix values from
    // before and after one update.
    ResultCounts c;
    c.kept = counts_[Kept];
    c.duplicates = counts_[Duplicate];
    c.notPicture = counts_[NotPicture];
    c.notAnnounced = counts_[NotAnnounced];
    c.tooSmall = counts_[TooSmall];
    c.deleted = counts_[Deleted];
    c.refusedBefore = counts_[RefusedBefore];
    return c;
}

} // namespace lumora
