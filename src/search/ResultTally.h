// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>

namespace lumora {

// What became of the results of the last search: how many pictures it kept
// and why it refused the others, for the Search page's results line.
struct ResultCounts {
    int kept = 0;
    int duplicates = 0;   // the cache or this search has the picture already
    int notPicture = 0;   // the file is no picture Lumora shows
    int notAnnounced = 0; // the bytes are not the picture the hit announced
    int tooSmall = 0;     // below "Smallest picture"
    int deleted = 0;      // the user deleted this picture before
    int refusedBefore = 0; // an earlier search refused this content
};

// "12 kept, 3 duplicates, 1 not a picture, 2 too small": the kept count
// always, each reason only when it happened.
std::string DescribeResults(const ResultCounts& counts);

// Why a search kept nothing, in plain words for the Search page: "4 found,
// all smaller than 960 x 540", "3 found, none kept: 2 duplicates, 1 not a
// picture", or "Nothing found". Empty when something was kept.
std::string ExplainNothingKept(const ResultCounts& counts, int minWidth, int minHeight);

// The counts as the search and maintenance threads update them.
class CResultTally {
public:
    enum Reason { Kept, Duplicate, NotPicture, NotAnnounced, TooSmall, Deleted, RefusedBefore };
    void Reset();
    void Count(Reason reason);
    // A duplicate kept aside that is fetched after all no longer counts.
    void Uncount(Reason reason);
    ResultCounts Read() const;

private:
    std::atomic<int> counts_[RefusedBefore + 1] = {};
};

} // namespace lumora
