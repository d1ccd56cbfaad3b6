// SPDX-License-Identifier: GPL-3.0-or-later
#include "CInflater.h"

#include <zlib.h>

namespace lumora {

// Hides the zlib state behind the header's forward declaration, so only this file needs zlib.
struct CInflater::Stream {
    z_stream z{};
};

CInflater::CInflater() : stream_(std::make_unique<Stream>())
{
    // On a failed init, valid_ stays false and Pump refuses all work; the destructor then skips
    // inflateEnd.
    valid_ = inflateInit(&stream_->z) == Z_OK;
}

CInflater::~CInflater()
{
    if (valid_)
        inflateEnd(&stream_->z);
}

int CInflater::Feed(const void* data, int n)
{
    return input_.Write(data, n);
}

bool CInflater::Pump(CRingBuffer& out)
{
    if (!valid_ || failed_)
        return false;
    uint8_t in[CRingBuffer::kSize];
    uint8_t produced[CRingBuffer::kSize];
    while (input_.UsedSpace() > 0 && out.FreeSpace() > 0) {
        // Peek copies without consuming, so only what inflate actually took is removed from input_
        // afterward.
        const int available = input_.Peek(in, input_.UsedSpace());
        const int room = out.FreeSpace();
        z_stream& z = stream_->z;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(available);
        z.next_out = produced;
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        const int consumed = available - static_cast<int>(z.avail_in);
        const int made = room - static_cast<int>(z.avail_out);
        input_.Read(in, consumed);
        out.Write(produced, made);
        // This Pump still reports success so its output is kept; because failed_ is now set, the
        // next Pump returns false.
        if (rc == Z_STREAM_END) {
            // The peer ended its stream; whatever follows cannot be read.
            failed_ = true;
            return true;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            failed_ = true;
            return false;
        }
        // No progress on either side, as when Z_BUF_ERROR comes back, would otherwise spin
        // forever.
        if (consumed == 0 && made == 0)
            break;
    }
    return true;
}

} // namespace lumora
