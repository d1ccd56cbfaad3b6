// SPDX-License-Identifier: GPL-3.0-or-later
// GGEP blocks as a peer or a UDP host cache sends them, and the hosts of
// their IPP extension.
#include "CHostCache.h"
#include "Clock.h"
#include "Ggep.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the block is caught.
    const std::vector<uint8_t> block(data, data + size);
    std::vector<lumora::GgepExtension> extensions;
    size_t used = 0;
    lumora::ParseGgep(block.data(), block.size(), extensions, &used);
    if (used > size)
        __builtin_trap();
    for (const lumora::GgepExtension& e : extensions) {
        if (e.data.size() > lumora::kMaxGgepData)
            __builtin_trap();
        (void)lumora::ParseIpp(e.data);
    }
    static lumora::ManualClock clock;
    lumora::CHostCache cache(clock);
    cache.AddPackedHosts(block.data(), block.size(), 1700000000);
    return 0;
}
