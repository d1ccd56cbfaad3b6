// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGWebCacheClient.h"

#include "CurlFunctions.h"

#include <memory>

namespace lumora {

namespace {

// The state that Fetch shares with the two libcurl callbacks through the WRITEDATA and
// XFERINFODATA pointers: `body` collects the answer, `stop` is polled during the transfer, and
// `tooLarge` records that OnBody cut the transfer off.
struct Transfer {
    std::string body;
    const std::atomic<bool>* stop = nullptr;
    bool tooLarge = false;
};

// libcurl hands over size * count bytes per call, and any other return value ends the transfer
// with a write error. For example, a 60 KiB body plus an 8 KiB chunk gives 68 KiB, which is over
// 64 KiB, so the chunk is dropped and `body` never grows past kMaxBodyBytes.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (transfer->body.size() + n > CGWebCacheClient::kMaxBodyBytes) {
        transfer->tooLarge = true;
        return 0; // aborts the transfer
    }
    transfer->body.append(data, n);
    return n;
}

// A nonzero return aborts the transfer. libcurl calls this periodically even while no bytes
// arrive, so `stop` is seen during a stalled connect or read.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->stop && transfer->stop->load() ? 1 : 0;
}

} // namespace

std::string CGWebCacheClient::RequestUrl(const std::string& cacheUrl, const std::string& version)
{
    // A cache URL ending in "gwc.php" gets '?'; one ending in "gwc.php?x=1" gets '&'.
    const char separator = cacheUrl.find('?') == std::string::npos ? '?' : '&';
    return cacheUrl + separator + "get=1&net=gnutella&client=LUMO&version=" + version;
}

GWebCacheFetch CGWebCacheClient::Fetch(const std::string& cacheUrl, const std::string& version,
                                       const std::atomic<bool>* stop, long timeoutSeconds)
{
    GWebCacheFetch fetch;
    const CurlFunctions* api = ProcessCurl(fetch.error);
    if (api == nullptr)
        return fetch;
    // The deleter frees the handle on every return path below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api->easyInit(), api->easyCleanup);
    if (!curl) {
        fetch.error = "curl_easy_init failed";
        return fetch;
    }
    Transfer transfer;
    transfer.stop = stop;
    const std::string url = RequestUrl(cacheUrl, version);
    const std::string agent = "Lumora/" + version;
    CURL* h = curl.get();
    api->easySetopt(h, CURLOPT_URL, url.c_str());
    // A cache URL comes from a file the user edits; only the web schemes.
    api->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api->easySetopt(h, CURLOPT_MAXREDIRS, 3L);
    api->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    api->easySetopt(h, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    api->easySetopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
    api->easySetopt(h, CURLOPT_USERAGENT, agent.c_str());
    api->easySetopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    api->easySetopt(h, CURLOPT_WRITEDATA, &transfer);
    api->easySetopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    api->easySetopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this the XFERINFOFUNCTION is never called, and `stop` would have no effect.
    api->easySetopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = api->easyPerform(h);
    long status = 0;
    // Stays 0 when no HTTP response line was received.
    api->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    fetch.httpStatus = status;
    // Any status counts as answered here, whether 200 or not; Run decides what a non-200 status
    // means.
    if (code == CURLE_OK) {
        fetch.answered = true;
        fetch.body = std::move(transfer.body);
    } else if (transfer.tooLarge && status != 0) {
        // An endless body is an answer, and garbage.
        fetch.answered = true;
    } else {
        // This covers an abort through OnProgress as well, so a stopped request ends as no answer
        // and the cache is not rejected.
        fetch.error = api->easyStrerror(code);
    }
    return fetch;
}

} // namespace lumora
