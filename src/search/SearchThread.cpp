// SPDX-License-Identifier: GPL-3.0-or-later
// CNetSearch: the search thread and the result callback with its filters.
#include "CNetSearch.h"

#include "CGnutellaNode.h"
#include "CQueryHitReader.h"
#include "Clock.h"
#include "HitFilter.h"
#include "NetworkLog.h"
#include "SearchContext.h"

#include <ctime>

namespace lumora {

namespace {

struct Extension {
    const char* name;
    bool SearchSettings::*flag;
};

// The order in which the passes run.
constexpr Extension kExtensions[] = {
    {"jpg", &SearchSettings::searchJpg},
    {"gif", &SearchSettings::searchGif},
    {"png", &SearchSettings::searchPng},
    {"pcx", &SearchSettings::searchPcx},
};

// The runtime library's asctime form, "Wed Jun 30 21:49:08 1993\n", in
// English whatever the locale.
std::string AscTime(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local{};
    char buffer[64] = {};
    if (!localtime_r(&t, &local) || !asctime_r(&local, buffer))
        return "\n";
    return buffer;
}

// A URL longer than this would reach the download pass in pieces.
constexpr size_t kMaxUrlLength = 4093;

} // namespace

std::vector<std::string> SplitKeywords(const std::string& text)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = text.find_first_not_of(' ', pos);
        if (begin == std::string::npos)
            break;
        const size_t end = text.find(' ', begin);
        words.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        pos = end;
    }
    return words;
}

std::vector<std::string> QueryTexts(const std::string& keywordText, const std::string& extension)
{
    const std::vector<std::string> keywords = SplitKeywords(keywordText);
    if (keywords.empty())
        return {extension};
    std::vector<std::string> texts;
    // A keyword too long for a query is shortened so the query still fits.
    const size_t room = CNetSearch::kMaxQueryText - 1 - extension.size();
    for (const std::string& keyword : keywords)
        texts.push_back(keyword.substr(0, room) + " " + extension);
    return texts;
}

void CNetSearch::RunSearch(const std::shared_ptr<SearchContext>& context, void* key)
{
    lumora::AppendLog("Start search ");
    lumora::AppendLog(AscTime(clock_.Now()));
    lumora::AppendLog("\r\n");
    library_->ResetResultCount();
    tally_.Reset();
    ++searchesStarted_;
    // The pictures the cache holds, so that hits for them are not listed.
    SyncCacheContent();

    // Never in a picture folder; the name of another search's list, or of
    // anything else there, is not taken.
    bool created = false;
    const uint32_t tick = clock_.TickMs();
    for (uint32_t i = 0; i < 16 && !created; ++i)
        created = context->list.Create(CResultList::FileName(tempFolder_, tick + i));
    if (!created)
        return;

    const SearchSettings settings = library_->GetSearchSettings();
    const std::string keywordText = settings.keywords ? settings.keywords->substr(0, kMaxKeywordText) : ".";
    for (const Extension& extension : kExtensions) {
        if (ShouldStop())
            break;
        if (settings.*extension.flag)
            RunQueryPass(keywordText, extension.name, key);
    }

    const bool readable = context->list.ReopenForReading();
    if (readable && !ShouldStop())
        DownloadPass(*context, key);
    context->list.Close();
    {
        // Removed once no one can want it any more: at the next search or Stop.
        std::lock_guard lock(listsMutex_);
        endedLists_.push_back(context->list.Path());
    }
    if (!readable)
        return;
    for (const std::string& line : context->RefusalSummary())
        lumora::AppendLog(line + "\r\n");
    const SearchSettings now = library_->GetSearchSettings();
    {
        std::lock_guard lock(stateMutex_);
        lastExplanation_ = ExplainNothingKept(tally_.Read(), now.minPictureWidth, now.minPictureHeight);
    }
    lumora::AppendLog("End of search\r\n");
}

void CNetSearch::RunQueryPass(const std::string& keywordText, const char* extension, void* key)
{
    std::vector<GnutellaGuid*> handles;
    for (const std::string& text : QueryTexts(keywordText, extension)) {
        handles.push_back(node_.StartQuery(text, &CNetSearch::OnHit, key));
        ++queriesStarted_;
    }

    if (node_.GetConnectedCount() > 0) {
        for (int step = 0; step < kListenSteps && !ShouldStop(); ++step) {
            clock_.SleepMs(kListenStepMs);
            if (node_.GetConnectedCount() == 0)
                break;
        }
    }
    // No callback of these queries runs once StopQuery has returned.
    for (GnutellaGuid* handle : handles)
        node_.StopQuery(handle);
}

int CNetSearch::OnHit(CDescriptor* hit, void* key)
{
    if (const std::shared_ptr<SearchContext> context = SearchContext::Find(key))
        context->search.HandleHit(*context, hit);
    return 0;
}

void CNetSearch::HandleHit(SearchContext& context, CDescriptor* hit)
{
    ++hitsReceived_;
    CQueryHitReader reader(hit);
    if (!reader.HasResult())
        return;
    const SearchSettings settings = library_->GetSearchSettings();
    const auto acceptsName = [this](const std::string& lower) { return library_->AcceptsName(lower); };
    do {
        const std::string name = reader.GetFileName();
        if (FilterHit(name, reader.GetFileSize(), settings, acceptsName) != HitVerdict::Accepted)
            continue;
        const std::string url = reader.GetUrl();
        if (url.size() > kMaxUrlLength)
            continue;
        // One picture, one file: a content the cache holds, or that this
        // search listed already (from another peer, under another name), is
        // not fetched again. Results without a hash pass.
        const std::string urn = reader.GetSha1Urn();
        if (!urn.empty()) {
            if (deleted_.Contains(urn)) {
                tally_.Count(CResultTally::Deleted);
                LogRefusal(context, "deleted before", name + ": deleted before, not listed");
                continue;
            }
            if (refused_.Contains(urn)) {
                tally_.Count(CResultTally::RefusedBefore);
                LogRefusal(context, "refused before", name + ": refused by an earlier search, not listed");
                continue;
            }
            const std::string cached = cacheContent_.FileWith(urn);
            if (!cached.empty()) {
                tally_.Count(CResultTally::Duplicate);
                LogRefusal(context, "duplicate",
                           name + ": duplicate of " + cached.substr(cached.rfind('/') + 1) + " in the cache, not listed");
                continue;
            }
            if (!context.ListContent(urn)) {
                // Kept aside in case the listed copy proves false.
                context.AddAlternate(urn, url);
                tally_.Count(CResultTally::Duplicate);
                LogRefusal(context, "duplicate", name + ": duplicate of a result listed already, not listed");
                continue;
            }
        }
        if (!context.AdmitResult(reader.GetHostAddress(), name, reader.GetFileSize(), kMaxResultsPerHost,
                                 kMaxResultsPerNameAndSize)) {
            // Another peer's copy of this content may still be listed.
            if (!urn.empty())
                context.UnlistContent(urn);
            continue;
        }
        if (!urn.empty())
            context.ExpectUrn(url, urn);
        library_->IncrementResultCount();
        lumora::AppendLog(name + "\r\n");
        context.list.WriteUrl(url);
    } while (reader.Next());
}

} // namespace lumora
