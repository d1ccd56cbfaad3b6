// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace lumora {

// A fixed 8192-byte circular buffer. Read and write positions are equal both
// when it is empty and when it is full; the full flag tells them apart.
class CRingBuffer {
public:
    static constexpr int kSize = 8192;

    // Stores at most FreeSpace() bytes; returns how many were stored.
    int Write(const void* src, int n);
    // Takes at most UsedSpace() bytes; returns how many were taken.
    int Read(void* dst, int n);
    // Copies out up to and including the first `delim` within the first n
    // stored bytes and consumes them; returns that count. Without a delimiter
    // nothing is consumed, a full buffer is emptied (its content can never
    // become a line) and 0 is returned.
    int ReadUntil(void* dst, int n, uint8_t delim);
    // Copies without consuming; returns the count copied.
    int Peek(void* dst, int n) const;
    // Gives the last n taken bytes back to the front of the buffer.
    void PutBack(int n);
    void Clear();

    int FreeSpace() const { return kSize - UsedSpace(); }
    int UsedSpace() const;
    // For tests that place the positions near the end to exercise wrap-around.
    void SetPositions(int pos);

private:
    int write_ = 0;
    int read_ = 0;
    bool full_ = false;
    uint8_t data_[kSize] = {};
};

} // namespace lumora
