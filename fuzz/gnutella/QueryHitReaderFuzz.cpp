// SPDX-License-Identifier: GPL-3.0-or-later
// The hit reader over an arbitrary query hit payload.
#include "CDescriptor.h"
#include "CQueryHitReader.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= lumora::kMaxPayloadLength)
        return 0;
    uint8_t header[lumora::kDescriptorHeaderSize] = {};
    header[16] = lumora::PT_QUERYHIT;
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(header + 19, &length, 4); // little-endian hosts only, as the fuzzers run
    // An exact-size copy, so that any read past the payload is caught.
    std::vector<uint8_t> payload(data, data + size);
    auto* hit = new lumora::CDescriptor(nullptr, 0);
    hit->SetFromBytes(header, payload.data());
    {
        lumora::CQueryHitReader reader(hit);
        int results = 0;
        if (reader.HasResult()) {
            do {
                (void)reader.GetFileIndex();
                (void)reader.GetFileSize();
                (void)reader.GetFileName();
                (void)reader.GetUrl();
                (void)reader.GetSha1Urn();
            } while (reader.Next() && ++results < 300);
        }
        (void)reader.GetHostAddress();
        (void)reader.GetHostPort();
    }
    hit->Release();
    return 0;
}
