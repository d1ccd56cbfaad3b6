// SPDX-License-Identifier: GPL-3.0-or-later
// A result-list line of arbitrary bytes: a started download's target always
// lies directly in the download folder, under one harmless name.
#include "CDownloadQueue.h"
#include "TargetName.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    lumora::CDownloadQueue queue;
    const auto candidate = queue.Consider(line, "/dl");
    if (!candidate)
        return 0;
    const std::string& target = candidate->targetPath;
    if (target.rfind("/dl/", 0) != 0)
        std::abort();
    const std::string name = target.substr(4);
    if (name.empty() || name.size() > lumora::kMaxFileNameBytes || name == "." || name == "..")
        std::abort();
    for (const char c : name) {
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    if (candidate->url.find_first_of("\r\n") != std::string::npos)
        std::abort();
    return 0;
}
