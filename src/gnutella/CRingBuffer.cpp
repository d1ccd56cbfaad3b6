// SPDX-License-Identifier: GPL-3.0-or-later
#include "CRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace lumora {

int CRingBuffer::UsedSpace() const
{
    if (full_)
        return kSize;
    // With read_ 8000 and write_ 100: (100 - 8000 + 8192) % 8192 = 292 bytes stored across the
    // wrap.
    return (write_ - read_ + kSize) % kSize;
}

void CRingBuffer::SetPositions(int pos)
{
    // Any int, negative ones too, is brought into 0..8191: -1 gives 8191.
    write_ = read_ = ((pos % kSize) + kSize) % kSize;
    full_ = false;
}

void CRingBuffer::Clear()
{
    // Emptying moves read_ up to write_, so later writes continue from the same position.
    read_ = write_;
    full_ = false;
}

int CRingBuffer::Write(const void* src, int n)
{
    n = std::min(n, FreeSpace());
    if (n <= 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(src);
    const int first = std::min(n, kSize - write_);
    std::memcpy(data_ + write_, bytes, first);
    // The second copy takes the wrapped remainder, 0 bytes when the write fits before the end.
    std::memcpy(data_, bytes + first, n - first);
    write_ = (write_ + n) % kSize;
    // At least one byte was written here, so equal positions now mean full, not empty.
    full_ = write_ == read_;
    return n;
}

int CRingBuffer::Peek(void* dst, int n) const
{
    n = std::min(n, UsedSpace());
    if (n <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(dst);
    const int first = std::min(n, kSize - read_);
    std::memcpy(out, data_ + read_, first);
    std::memcpy(out + first, data_, n - first);
    return n;
}

int CRingBuffer::Read(void* dst, int n)
{
    n = Peek(dst, n);
    if (n <= 0)
        return 0;
    read_ = (read_ + n) % kSize;
    full_ = false;
    return n;
}

int CRingBuffer::ReadUntil(void* dst, int n, uint8_t delim)
{
    n = std::min(n, UsedSpace());
    auto* out = static_cast<uint8_t*>(dst);
    for (int i = 0; i < n; ++i) {
        const uint8_t b = data_[(read_ + i) % kSize];
        out[i] = b;
        if (b == delim) {
            read_ = (read_ + i + 1) % kSize;
            full_ = false;
            return i + 1;
        }
    }
    // A full buffer without a delimiter can never yield a line: drop it.
    full_ = false;
    return 0;
}

void CRingBuffer::PutBack(int n)
{
    if (n == 0)
        return;
    // Only right for bytes just taken and not yet overwritten; landing on write_ means they fill
    // the buffer again.
    read_ = ((read_ - n) % kSize + kSize) % kSize;
    full_ = read_ == write_;
}

} // namespace lumora
