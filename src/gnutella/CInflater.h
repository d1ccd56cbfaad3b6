// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CRingBuffer.h"

#include <memory>

namespace lumora {

// One zlib stream from a peer, inflated into a connection's receive buffer as
// far as it has room. Compressed bytes wait in their own fixed buffer, so a
// slow reader throttles the peer through TCP as with a plain stream.
class CInflater {
public:
    CInflater();
    ~CInflater();
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    bool IsValid() const { return valid_; }
    // Takes compressed bytes; returns how many fitted.
    int Feed(const void* data, int n);
    int FreeSpace() const { return input_.FreeSpace(); }
    // Compressed bytes taken but not yet inflated (for want of room).
    int Pending() const { return input_.UsedSpace(); }
    // Inflates into `out` while both sides allow. False on a corrupt stream.
    bool Pump(CRingBuffer& out);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    CRingBuffer input_;
    bool valid_ = false;
    bool failed_ = false;
};

} // namespace lumora
