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

#include <algorithm>
#include <cstdint>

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
        context.fileCreated = false;
        context.completed = false;
        context.lastProgressTick = clock_.TickMs();
        // The size was filtered at the hit; the body must not be larger. The
        // handler refuses a longer answer at its header, before the file is
        // created. At least 1: a bound of 0 would mean none at all.
        const int64_t maxBytes = std::max<int64_t>(1, int64_t(library_->GetSearchSettings().maxSizeKb) * 1024);
        return node_.StartDownload(candidate->url, &CNetSearch::OnDownloadEvent, key, candidate->targetPath,
                                   uint64_t(maxBytes))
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

// A picture the cache holds already, under another name, is not kept twice.
void CNetSearch::StoreCompleted(CDownload* download)
{
    const std::string path = download->GetLocalPath();
    const std::string urn = Sha1UrnOfFile(path);
    const std::string same = urn.empty() ? std::string() : cacheContent_.FileWith(urn);
    if (!same.empty() && same != path) {
        ::unlink(path.c_str());
        const auto name = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };
        lumora::AppendLog("same picture as " + name(same) + " in the cache, deleted: " + name(path) + "\r\n");
        return;
    }
    AddDownloadedFile(path, urn);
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
        context.fileCreated = true;
        break;
    case DL_COMPLETE:
        context.completed = true;
        lumora::AppendLog("download completed\r\n");
        queue_.MarkCompleted();
        StoreCompleted(download);
        break;
    case DL_CLOSE:
        if (download->IsTooLarge())
            lumora::AppendLog("download too large, abandoned\r\n");
        if (context.fileCreated && !context.completed)
            ::unlink(download->GetLocalPath().c_str());
        context.ReleaseDownload();
        context.downloadDone = true;
        --context.openDownloads;
        break;
    default:
        break;
    }
}

} // namespace lumora
