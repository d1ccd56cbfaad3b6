// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CProtocolHandler.h"

#include <cstdint>

namespace lumora {

class CGnutellaNode;
class CHostCache;

// The hosts of an X-Try-Ultrapeers value ("a.b.c.d:port,..."), each refused
// or learned as a pong's host is; returns how many the cache took.
int LearnTryUltrapeers(const char* value, CHostCache& cache, int64_t now);

// The client side of the Gnutella 0.6 connection handshake. Offers deflate in
// its request, since today's ultrapeers refuse leaves that do not, and turns
// on inflation when the answer says the peer compresses.
class CHandshakeHandler : public CProtocolHandler {
public:
    static const char kConnectRequest[];
    static const char kAcceptedStatus[];
    static const char kFinalReply[];
    // From the start of the connect to the end of the peer's headers; a
    // peer trickling its answer is cut off here.
    static constexpr uint32_t kDeadlineMs = 30000;

    CHandshakeHandler(CPeerConnection* connection, CGnutellaNode* node);
    int Step() override;
    bool DeadlinePassed(uint32_t nowTick) override;
    bool PeerCompresses() const { return peerCompresses_; }

private:
    enum class Progress { Made, Stalled, HandedOver };
    Progress StepOnce();
    // False when no complete line has arrived.
    bool ReadHeaderLine();

    CGnutellaNode* node_;
    bool peerCompresses_ = false;
    // The peer refused us: its headers are read for the ultrapeers it
    // names, then the connection ends.
    bool refused_ = false;
};

} // namespace lumora
