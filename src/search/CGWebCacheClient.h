// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>

namespace lumora {

struct GWebCacheFetch {
    bool answered = false; // an HTTP answer came back (any status)
    long httpStatus = 0;
    std::string body;
    std::string error; // why there was no answer
};

// One HTTP(S) GET to a GWebCache through libcurl, so that caches served over
// TLS work as well as plain ones.
class CGWebCacheClient {
public:
    // Bodies past this size are cut off; a host list is a few kilobytes.
    static constexpr size_t kMaxBodyBytes = 64 * 1024;

    // "<cache>?get=1&net=gnutella&client=LUMO&version=<version>" ('&' instead
    // of '?' when the cache URL already has a query).
    static std::string RequestUrl(const std::string& cacheUrl, const std::string& version);

    // Blocks for at most `timeoutSeconds`; ends early once `stop` is set.
    static GWebCacheFetch Fetch(const std::string& cacheUrl, const std::string& version,
                                const std::atomic<bool>* stop, long timeoutSeconds = 20);
};

} // namespace lumora
