// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDownloadQueue.h"

#include "PeerAddress.h"
#include "TargetName.h"

#include <strings.h>

#include <algorithm>

namespace lumora {

namespace {

// Longest host that PeerOfLine returns; longer hosts are cut to this length.
constexpr size_t kMaxHostLength = 255;

} // namespace

bool CDownloadQueue::IsPrivateAddressLine(const std::string& line)
{
    return IsForbiddenPeerHost(PeerOfLine(line));
}

std::string CDownloadQueue::PeerOfLine(const std::string& line)
{
    // A line of seven characters or fewer has no host, and the empty result is returned.
    if (line.size() <= 7)
        return {};
    const std::string rest = line.substr(7);
    // Every line we write has a port; a line without one ends its host at the
    // path instead of swallowing it.
    const size_t end = rest.find_first_of(":/");
    return rest.substr(0, std::min(end, kMaxHostLength));
}

std::string CDownloadQueue::CutAtCarriageReturn(const std::string& line)
{
    const size_t end = line.find_first_of("\r\n");
    // Only the part before the first CR or LF is kept, so a trailing line ending never reaches the
    // host or the file name.
    return end == std::string::npos ? line : line.substr(0, end);
}

std::optional<CDownloadQueue::Candidate> CDownloadQueue::Consider(const std::string& rawLine,
                                                                  const std::string& downloadFolder)
{
    const std::string line = CutAtCarriageReturn(rawLine);
    if (IsPrivateAddressLine(line))
        return std::nullopt;
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;

    std::lock_guard lock(mutex_);
    Candidate candidate;
    candidate.number = ++downloadCounter_;
    candidate.targetPath = BuildTargetPath(downloadFolder, candidate.number, line.substr(slash + 1));
    candidate.host = PeerOfLine(line);
    // The same host twice in a row is refused, compared without case; the counter has already
    // advanced, so that number is not given out again.
    if (::strcasecmp(candidate.host.c_str(), lastHost_.c_str()) == 0)
        return std::nullopt;
    candidate.previousHost = lastHost_;
    lastHost_ = candidate.host;
    candidate.url = line;
    return candidate;
}

void CDownloadQueue::MarkCompleted()
{
    std::lock_guard lock(mutex_);
    // The finished host stops blocking: the next candidate is compared with "ok" instead.
    lastHost_ = "ok";
}

void CDownloadQueue::MarkNotStarted(const Candidate& candidate)
{
    std::lock_guard lock(mutex_);
    // The previous host comes back only if no later Consider has replaced lastHost_ since.
    if (lastHost_ == candidate.host)
        lastHost_ = candidate.previousHost;
}

void CDownloadQueue::NoteNumberUsed(int number)
{
    std::lock_guard lock(mutex_);
    // The counter never goes down, so the next Consider numbers from at least number + 1.
    downloadCounter_ = std::max(downloadCounter_, number);
}

std::string CDownloadQueue::LastHost() const
{
    std::lock_guard lock(mutex_);
    return lastHost_;
}

int CDownloadQueue::DownloadCounter() const
{
    std::lock_guard lock(mutex_);
    return downloadCounter_;
}

} // namespace lumora
