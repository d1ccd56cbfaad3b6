// SPDX-License-Identifier: GPL-3.0-or-later
// A GWebCache answer of arbitrary bytes: every host taken is a valid address.
#include "GWebCacheResponse.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const lumora::GWebCacheResult result = lumora::ParseGWebCacheResponse(body);
    // The parser must cap its host list at kMaxHostsPerAnswer, however many lines the body holds.
    if (result.hosts.size() > lumora::kMaxHostsPerAnswer)
        std::abort();
    // A Hosts answer and a non-empty host list must go together, in both directions.
    if ((result.answer == lumora::GWebCacheAnswer::Hosts) != !result.hosts.empty())
        std::abort();
    for (const auto& host : result.hosts) {
        in_addr address{};
        // Each host needs a nonzero port, a nonnegative age and an address that inet_pton reads as
        // dotted IPv4.
        if (host.port == 0 || host.ageSeconds < 0 || ::inet_pton(AF_INET, host.address.c_str(), &address) != 1)
            std::abort();
    }
    return 0;
}
