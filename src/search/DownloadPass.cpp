// SPDX-License-Identifier: GPL-3.0-or-later
// CNetSearch: the download pass of a search and its download events.
#include "CNetSearch.h"

#include "CDownload.h"
#include "CGnutellaNode.h"
#include "Clock.h"
#include "NetworkLog.h"
#include "SearchContext.h"
#include "TargetName.h"
#include "Trace.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstdint>

namespace lumora {

namespace {

// Received bytes sampled about once a second, to average the rate of the
// open download over a sliding window.
class RateWatch {
public:
    void Reset() { samples_.clear(); }

    // True when the transfer, running since `start`, has moved too slowly.
    bool TooSlow(uint32_t now, uint32_t start, int64_t received)
    {
        if (samples_.empty() || now - samples_.back().tick >= 1000)
            samples_.push_back({now, received});
        // Keep one sample at least a window old, and nothing older.
        while (samples_.size() > 1 && now - samples_[1].tick >= CNetSearch::kRateWindowMs)
            samples_.pop_front();
        const uint32_t running = now - start;
        if (running < CNetSearch::kRateGraceMs)
            return false;
        uint32_t fromTick = start;
        int64_t fromBytes = 0;
        if (running > CNetSearch::kRateWindowMs && now - samples_.front().tick >= CNetSearch::kRateWindowMs) {
            fromTick = samples_.front().tick;
            fromBytes = samples_.front().bytes;
        }
        const int64_t span = now - fromTick;
        return span > 0 && (received - fromBytes) * 1000 < int64_t(CNetSearch::kMinBytesPerSecond) * span;
    }

private:
    struct Sample {
        uint32_t tick;
        int64_t bytes;
    };
    std::deque<Sample> samples_;
};

} // namespace

void CNetSearch::DownloadPass(SearchContext& context, void* key)
{
    context.downloadDone = false;
    context.openDownloads = 0;
    RateWatch rate;
    const uint32_t passStart = clock_.TickMs();
    bool outOfTime = false;
    // One download at a time: the next starts only after this one closed.
    while (!ShouldStop() && !outOfTime && StartNextDownload(context, key)) {
        rate.Reset();
        while (!context.downloadDone && !ShouldStop()) {
            clock_.SleepMs(kDownloadPollMs);
            // The start is read first: set by another thread, it must not be
            // later than the time it is compared with.
            const uint32_t start = context.transferStartTick;
            const uint32_t now = clock_.TickMs();
            if (!outOfTime && now - passStart >= kDownloadPassMs) {
                outOfTime = true;
                lumora::AppendLog("download pass out of time, ended\r\n");
                context.CancelDownload();
                continue;
            }
            if (outOfTime)
                continue;
            if (uint32_t(now - context.lastProgressTick) >= kStalledDownloadMs && context.CancelDownload()) {
                lumora::AppendLog("download stalled\r\n");
                context.lastProgressTick = clock_.TickMs();
            }
            if (start != 0 && int32_t(now - start) >= 0) {
                const int64_t received = context.ReceivedBytes();
                if (received >= 0 && rate.TooSlow(now, start, received) && context.CancelDownload()) {
                    lumora::AppendLog("download too slow, cancelled\r\n");
                    context.transferStartTick = 0;
                }
            }
        }
        context.downloadDone = false;
    }
    while (context.openDownloads > 0 && !ShouldStop())
        clock_.SleepMs(kDownloadPollMs);
}

// A line whose download cannot even start (port 0, an address that does not
// parse, no room for a socket) is skipped: the pass goes on with the next.
bool CNetSearch::StartNextDownload(SearchContext& context, void* key)
{
    std::string line;
    // A copy of a picture whose first copy proved false goes before the rest.
    while (!ShouldStop() && (context.TakeRetry(line) || context.list.ReadLine(line))) {
        const std::optional<CDownloadQueue::Candidate> candidate = queue_.Consider(line, context.downloadFolder);
        if (!candidate)
            continue;
        context.ExpectAtPath(candidate->targetPath, context.ExpectedUrn(candidate->url));
        // A taken name (a picture kept by an earlier run, another search's
        // download) is never opened: the next number is tried instead.
        const std::string folder = context.downloadFolder;
        const std::string remoteName = candidate->url.substr(candidate->url.rfind('/') + 1);
        const int number = candidate->number;
        context.nextNumber = number;
        context.nextChooser = [folder, remoteName, number](int attempt) {
            return BuildTargetPath(folder, number + attempt, remoteName);
        };
        const SearchSettings settings = library_->GetSearchSettings();
        context.nextHeadCheck = [this, w = settings.minPictureWidth, h = settings.minPictureHeight](
                                    const std::string& head, uint64_t total) { return CheckHead(head, total, w, h); };
        context.fileCreated = false;
        context.completed = false;
        context.transferStartTick = 0;
        context.lastProgressTick = clock_.TickMs();
        // The size was filtered at the hit; the body must not be larger. The
        // handler refuses a longer answer at its header, before the file is
        // created. At least 1: a bound of 0 would mean none at all.
        const int64_t maxBytes = std::max<int64_t>(1, int64_t(settings.maxSizeKb) * 1024);
        if (node_.StartDownload(candidate->url, &CNetSearch::OnDownloadEvent, key, candidate->targetPath,
                                uint64_t(maxBytes))
            != nullptr)
            return true;
        lumora::AppendLog("download cannot start\r\n");
        queue_.MarkNotStarted(*candidate);
    }
    return false;
}

int CNetSearch::OnDownloadEvent(int code, CDownload* download, void* key)
{
    const char* label = nullptr;
    switch (code) {
    case DL_RECEIVE_BODY: break;
    case DL_COMPLETE: label = "download end:"; break;
    case DL_CLOSE: label = "close:"; break;
    case DL_OPENED: label = "open:"; break;
    default: label = "other:"; break;
    }
    if (label) {
        // The path holds a name a peer chose: no control bytes on a terminal.
        std::string path = download->GetRequestPath();
        for (char& c : path) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        }
        Trace("%s%s", label, path.c_str());
    }

    if (const std::shared_ptr<SearchContext> context = SearchContext::Find(key))
        context->search.HandleDownloadEvent(*context, code, download);
    return 0;
}

namespace {

std::string NameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

bool LooksLikeJpeg(const std::string& head)
{
    return head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF &&
           static_cast<unsigned char>(head[1]) == 0xD8 && static_cast<unsigned char>(head[2]) == 0xFF;
}

const char* KindOf(CResultTally::Reason reason)
{
    switch (reason) {
    case CResultTally::Duplicate: return "duplicate";
    case CResultTally::NotPicture: return "not a picture";
    case CResultTally::NotAnnounced: return "not the announced picture";
    case CResultTally::TooSmall: return "too small";
    case CResultTally::Deleted: return "deleted before";
    case CResultTally::RefusedBefore: return "refused before";
    default: return "refused";
    }
}

} // namespace

void CNetSearch::LogRefusal(SearchContext& context, const std::string& kind, const std::string& line)
{
    if (context.NoteRefusal(kind))
        lumora::AppendLog(line + "\r\n");
}

HeadVerdict CNetSearch::CheckHead(const std::string& head, uint64_t total, int minWidth, int minHeight) const
{
    HeadVerdict verdict;
    const PictureHeader header = library_->ReadPictureHeaderBytes(head, int64_t(total));
    if (header.picture) {
        if (header.width < minWidth || header.height < minHeight) {
            verdict.action = HeadVerdict::Refuse;
            verdict.why = "too small (" + std::to_string(header.width) + " x " + std::to_string(header.height) + ")";
            verdict.reason = CResultTally::TooSmall;
        }
        return verdict;
    }
    // A JPEG names its size after its metadata, which may be large.
    if (LooksLikeJpeg(head) && head.size() < kHeadMaxBytes) {
        verdict.action = HeadVerdict::More;
        verdict.wantBytes = std::min(kHeadMaxBytes, head.size() * kHeadStepFactor);
        return verdict;
    }
    verdict.action = HeadVerdict::Refuse;
    verdict.why = "not a picture";
    verdict.reason = CResultTally::NotPicture;
    return verdict;
}

void CNetSearch::Refuse(SearchContext& context, CDownload* download, const std::string& why,
                        CResultTally::Reason reason)
{
    download->RemoveCreatedFile();
    tally_.Count(reason);
    LogRefusal(context, KindOf(reason), NameOf(download->GetLocalPath()) + ": " + why + ", deleted");
}

void CNetSearch::RetryCopy(SearchContext& context, const std::string& urn)
{
    context.UnlistContent(urn);
    if (context.RetryAlternate(urn))
        tally_.Uncount(CResultTally::Duplicate);
}

// Nothing enters the cache unchecked: the bytes must be the picture the hit
// announced, a picture Lumora shows, large enough, not one the user deleted,
// and not one the cache holds already under another name. The hash was
// taken by the disk writer as it wrote; only the header is read here.
void CNetSearch::StoreCompleted(SearchContext& context, CDownload* download)
{
    const std::string path = download->GetLocalPath();
    const std::string digest = download->GetBodySha1();
    std::string urn;
    if (!digest.empty())
        urn = "urn:sha1:" + Base32(reinterpret_cast<const uint8_t*>(digest.data()), digest.size());
    const std::string expected = context.ExpectedAtPath(download->GetTargetPath());
    if (!expected.empty() && urn != expected) {
        // The announced content is neither cached nor listed: another
        // peer's copy can still come, in this search or a later one.
        Refuse(context, download, "not the announced picture", CResultTally::NotAnnounced);
        RetryCopy(context, expected);
        return;
    }
    const PictureHeader header = library_->ReadPictureHeader(path);
    if (!header.picture) {
        Refuse(context, download, "not a picture", CResultTally::NotPicture);
        // The hash was checked: this content is no picture, whoever sends it.
        RememberRefused(urn);
        if (!expected.empty())
            RetryCopy(context, expected);
        return;
    }
    const SearchSettings settings = library_->GetSearchSettings();
    if (header.width < settings.minPictureWidth || header.height < settings.minPictureHeight) {
        Refuse(context, download,
               "too small (" + std::to_string(header.width) + " x " + std::to_string(header.height) + ")",
               CResultTally::TooSmall);
        RememberRefused(urn);
        return;
    }
    if (urn.empty())
        urn = Sha1UrnOfFile(path);
    if (!urn.empty() && DeletedPictures().Contains(urn)) {
        Refuse(context, download, "deleted before", CResultTally::Deleted);
        return;
    }
    const std::string same = urn.empty() ? std::string() : cacheContent_.FileWith(urn);
    if (!same.empty() && same != path) {
        download->RemoveCreatedFile();
        tally_.Count(CResultTally::Duplicate);
        LogRefusal(context, "duplicate",
                   NameOf(path) + ": same picture as " + NameOf(same) + " in the cache, deleted");
        return;
    }
    AddDownloadedFile(path, urn);
    tally_.Count(CResultTally::Kept);
}

void CNetSearch::HandleDownloadEvent(SearchContext& context, int code, CDownload* download)
{
    context.lastProgressTick = clock_.TickMs();
    switch (code) {
    case DL_OPENED:
        ++context.openDownloads;
        context.HoldDownload(download);
        download->SetTargetChooser(context.nextChooser);
        download->SetHeadCheck(context.nextHeadCheck, kHeadFirstBytes);
        break;
    case DL_STARTED:
        context.fileCreated = true;
        context.transferStartTick = clock_.TickMs() | 1;
        break;
    case DL_COMPLETE:
        context.completed = true;
        lumora::AppendLog("download completed\r\n");
        queue_.MarkCompleted();
        StoreCompleted(context, download);
        break;
    case DL_CLOSE:
        if (download->IsTooLarge())
            lumora::AppendLog("download too large, abandoned\r\n");
        if (const std::string why = download->GetRefusal(); !why.empty()) {
            // Refused after its first bytes: the announced content is what
            // the hit claimed, so that is what is remembered.
            const auto reason = CResultTally::Reason(download->GetRefusalReason());
            tally_.Count(reason);
            LogRefusal(context, KindOf(reason),
                       NameOf(download->GetLocalPath()) + ": " + why + " (from its first bytes), deleted");
            RememberRefused(context.ExpectedAtPath(download->GetTargetPath()));
            // The peer answered as asked: no reason to pass over its next line.
            queue_.MarkCompleted();
        }
        if (download->CreatedFile())
            queue_.NoteNumberUsed(context.nextNumber + download->TargetAttempts());
        if (!context.completed)
            download->RemoveCreatedFile();
        context.ReleaseDownload();
        context.downloadDone = true;
        --context.openDownloads;
        break;
    default:
        break;
    }
}

} // namespace lumora
