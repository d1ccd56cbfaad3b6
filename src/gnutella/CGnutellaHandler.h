// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CProtocolHandler.h"

#include <cstdint>
#include <deque>

namespace lumora {

class CCallbackRegistry;
class CDescriptor;
class CGnutellaNode;
class CQueryLog;

// Runs an established Gnutella connection as a leaf that shares nothing:
// answers pings, learns hosts from pongs, logs queries, hands hits on.
class CGnutellaHandler : public CProtocolHandler {
public:
    // Today's ultrapeers send a quiet leaf nothing for minutes; a ping after
    // this long without anything queued draws a pong, which keeps the 20 s
    // inactivity rule (bytes received) from killing a healthy connection.
    // The peer has the other 10 s to answer.
    static constexpr uint32_t kKeepAliveMs = 10000;
    // One descriptor goes out a step, about four a second: a peer that
    // pings faster gets no more answers than a short queue holds, so a
    // ping flood never keeps our own queries waiting behind its pongs.
    static constexpr size_t kMaxQueuedReplies = 8;
    // Descriptors taken from the receive buffer in one step.
    static constexpr int kMaxDescriptorsPerStep = 64;
    // What one socket cycle may read of a connection. The receive buffer
    // holds one read, so it is emptied between reads in the same cycle; a
    // flood is taken at the speed it comes instead of backing up in the
    // socket, and the bound keeps the cycle fair to the other connections.
    static constexpr int kReceiveBytesPerCycle = 1 << 20;
    // A peer that leaves our ping without a pong this long is not listening.
    static constexpr uint32_t kPingAnswerMs = 30000;

    CGnutellaHandler(CPeerConnection* connection, CGnutellaNode* node);
    ~CGnutellaHandler() override;

    int Step() override;
    // After a step: reads and dispatches what the socket holds, up to
    // `budget` bytes. Returns the bytes read.
    int ReceiveReady(int budget);
    int SendQuery(const std::string& text, GnutellaGuid guid) override;
    bool DeadlinePassed(uint32_t nowTick) override;
    // Nothing queued: at rest until the keep-alive ping or the pong deadline.
    bool RestsUntil(uint32_t nowTick, uint32_t* dueInMs) override;

    size_t QueuedCount() const { return sendQueue_.size(); }

private:
    void Queue(CDescriptor* d);
    void QueuePing();
    // Milliseconds until the keep-alive ping is due (0: due now).
    uint32_t KeepAliveIn(uint32_t nowTick) const;
    void SendPart();
    void ReceivePart(int maxDescriptors = kMaxDescriptorsPerStep);
    void Dispatch(CDescriptor* d);
    CDescriptor* NewDescriptor();

    CGnutellaNode* node_;
    CQueryLog& queryLog_;
    CCallbackRegistry& registry_;
    CDescriptor* incoming_;
    std::deque<CDescriptor*> sendQueue_;
    uint32_t lastQueued_;
    // Our oldest ping that no pong has answered yet.
    bool pingPending_ = false;
    uint32_t pingTick_ = 0;
    // When our last ping was queued.
    uint32_t lastPingTick_ = 0;
};

} // namespace lumora
