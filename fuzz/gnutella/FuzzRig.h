// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A node that is never started and one connection without a socket: the
// fuzzers feed its receive buffer and step its handler.

#include "CGnutellaNode.h"
#include "CPeerConnection.h"
#include "Clock.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

namespace lumora::fuzz {

struct FuzzRig {
    FuzzRig() : node(clock)
    {
        connection = new CPeerConnection(&node);
        connection->SetRemote(::inet_addr("10.1.2.3"), 6346);
        node.AddConnection(connection);
    }

    // The first byte picks the piece size and the ring start, so that splits
    // and wrap-around are explored too.
    void Run(const uint8_t* data, size_t size)
    {
        if (size == 0)
            return;
        const size_t piece = 1 + data[0] % 64 * 37;
        connection->ReceiveBuffer().SetPositions(data[0] * 131);
        ++data;
        --size;
        size_t done = 0;
        int idle = 0;
        while (done < size && idle < 64 && !connection->IsDead()) {
            const size_t n = size - done < piece ? size - done : piece;
            const int taken = connection->Deliver(data + done, static_cast<int>(n));
            done += static_cast<size_t>(taken);
            idle = taken > 0 ? 0 : idle + 1;
            Step();
        }
        for (int i = 0; i < 64 && !connection->IsDead(); ++i)
            Step();
    }

    void Step()
    {
        connection->Step();
        connection->SendBuffer().Clear();
        clock.AdvanceMs(250);
    }

    ManualClock clock;
    CGnutellaNode node;
    CPeerConnection* connection;
};

} // namespace lumora::fuzz
