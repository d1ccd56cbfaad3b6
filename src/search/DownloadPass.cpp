// SPDX-License-Identifier: GPL-3.0-or-later
// CNetSearch: the download pass of a search and its download events.
#include "CNetSearch.h"

#include "CDownload.h"
#include "CGnutellaNode.h"
#include "Clock.h"
#include "NetworkLog.h"
#include "SearchContext.h"
#include "Trace.h"

#include <unistd.h>

namespace lumora {

void CNetSearch::DownloadPass(SearchContext& context, void* key)
{
    context.downloadDone = false;
    context.openDownloads = 0;
    // One download at a time: the next starts only after this one closed.
    while (!ShouldStop() && StartNextDownload(context, key)) {
        while (!context.downloadDone && !ShouldStop()) {
            clock_.SleepMs(kDownloadPollMs);
            if (uint32_t(clock_.TickMs() - context.lastProgressTick) >= kStalledDownloadMs
                && context.CancelDownload()) {
                lumora::AppendLog("download stalled\r\n");
                context.lastProgressTick = clock_.TickMs();
            }
        }
        context.downloadDone = false;
    }
    while (context.openDownloads > 0 && !ShouldStop())
        clock_.SleepMs(kDownloadPollMs);
}

bool CNetSearch::StartNextDownload(SearchContext& context, void* key)
{
    std::string line;
    while (context.list.ReadLine(line)) {
        const std::optional<CDownloadQueue::Candidate> candidate = queue_.Consider(line, context.downloadFolder);
        if (!candidate)
            continue;
        context.abandoned = false;
        context.lastProgressTick = clock_.TickMs();
        return node_.StartDownload(candidate->url, &CNetSearch::OnDownloadEvent, key, candidate->targetPath)
               != nullptr;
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

bool CNetSearch::ExceedsMaxSize(CDownload* download) const
{
    int written = 0;
    int total = 0;
    download->GetStatus(&written, &total);
    const int64_t limit = int64_t(library_->GetSearchSettings().maxSizeKb) * 1024;
    return int64_t(total) > limit || int64_t(written) > limit;
}

void CNetSearch::HandleDownloadEvent(SearchContext& context, int code, CDownload* download)
{
    context.lastProgressTick = clock_.TickMs();
    switch (code) {
    case DL_OPENED:
        ++context.openDownloads;
        context.HoldDownload(download);
        break;
    case DL_STARTED:
    case DL_RECEIVE_BODY:
        // The size was checked at the hit; the body must not be larger.
        if (!context.abandoned && ExceedsMaxSize(download)) {
            context.abandoned = true;
            download->SetCancelled();
        }
        break;
    case DL_COMPLETE:
        if (context.abandoned || ExceedsMaxSize(download)) {
            context.abandoned = true;
            break;
        }
        lumora::AppendLog("download completed\r\n");
        queue_.MarkCompleted();
        AddDownloadedFile(download->GetLocalPath());
        break;
    case DL_CLOSE:
        if (context.abandoned) {
            ::unlink(download->GetLocalPath().c_str());
            lumora::AppendLog("download too large, abandoned\r\n");
            context.abandoned = false;
        }
        context.ReleaseDownload();
        context.downloadDone = true;
        --context.openDownloads;
        break;
    default:
        break;
    }
}

} // namespace lumora
