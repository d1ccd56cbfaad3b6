// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Drives a connection's protocol handler over its in-memory ring buffers,
// without sockets.

#include "CDownload.h"
#include "CGnutellaNode.h"
#include "CPeerConnection.h"
#include "Clock.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumora::test {

std::string FixturePath(const std::string& name);
std::string ReadFixture(const std::string& name);
// "ca 18 7f" -> bytes.
std::string HexToBytes(const std::string& hex);
std::string ReadHexFixture(const std::string& name);
std::string Deflate(const std::string& data);

class Rig {
public:
    // `ringStart` places both buffers' positions, so that a test can make the
    // data wrap around the end of the ring.
    explicit Rig(int ringStart = 0);
    ~Rig();

    // Delivers `bytes` in pieces of `chunk`, stepping the handler after each.
    void Feed(const std::string& bytes, size_t chunk);
    void Steps(int n);
    // Everything the handler queued for sending, taken out of the buffer.
    std::string TakeSent();

    ManualClock clock;
    CGnutellaNode node;
    CPeerConnection* connection;
    // All bytes taken from the send buffer so far.
    std::string sent;
};

// Collects the events of downloads, in order.
struct EventLog {
    static int Callback(int code, CDownload* download, void* context);
    std::vector<int> Codes();
    std::mutex lock;
    std::vector<int> codes;
};

} // namespace lumora::test
