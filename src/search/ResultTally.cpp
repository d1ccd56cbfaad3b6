// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTally.h"

namespace lumora {

std::string DescribeResults(const ResultCounts& counts)
{
    std::string text = std::to_string(counts.kept) + " kept";
    const auto add = [&text](int n, const char* one, const char* many) {
        if (n > 0)
            text += ", " + std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(counts.duplicates, "duplicate", "duplicates");
    add(counts.notPicture, "not a picture", "not a picture");
    add(counts.notAnnounced, "not the announced picture", "not the announced picture");
    add(counts.tooSmall, "too small", "too small");
    add(counts.deleted, "deleted before", "deleted before");
    return text;
}

void CResultTally::Reset()
{
    for (auto& count : counts_)
        count = 0;
}

void CResultTally::Count(Reason reason)
{
    ++counts_[reason];
}

void CResultTally::Uncount(Reason reason)
{
    --counts_[reason];
}

ResultCounts CResultTally::Read() const
{
    ResultCounts c;
    c.kept = counts_[Kept];
    c.duplicates = counts_[Duplicate];
    c.notPicture = counts_[NotPicture];
    c.notAnnounced = counts_[NotAnnounced];
    c.tooSmall = counts_[TooSmall];
    c.deleted = counts_[Deleted];
    return c;
}

} // namespace lumora
