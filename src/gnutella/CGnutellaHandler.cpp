// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGnutellaHandler.h"

#include "CCallbackRegistry.h"
#include "CDescriptor.h"
#include "CGnutellaNode.h"
#include "CPeerConnection.h"
#include "CQueryLog.h"
#include "CRingBuffer.h"

#include <limits>

namespace lumora {

CGnutellaHandler::CGnutellaHandler(CPeerConnection* connection, CGnutellaNode* node)
    : CProtocolHandler(connection, KIND_GNUTELLA),
      node_(node),
      queryLog_(node->QueryLog()),
      registry_(node->Registry()),
      incoming_(nullptr),
      lastQueued_(node->Clock().TickMs())
{
    state_ = GN_START;
    incoming_ = NewDescriptor();
}

CGnutellaHandler::~CGnutellaHandler()
{
    incoming_->Release();
    for (CDescriptor* d : sendQueue_)
        d->Release();
}

CDescriptor* CGnutellaHandler::NewDescriptor()
{
    return new CDescriptor(this, node_->Clock().Now());
}

void CGnutellaHandler::Queue(CDescriptor* d)
{
    sendQueue_.push_back(d);
    lastQueued_ = node_->Clock().TickMs();
}

void CGnutellaHandler::QueuePing()
{
    CDescriptor* ping = NewDescriptor();
    ping->MakePing(node_->Clock());
    Queue(ping);
    lastPingTick_ = lastQueued_;
    if (!pingPending_) {
        pingPending_ = true;
        pingTick_ = node_->Clock().TickMs();
    }
}

// Whatever else the peer sends: a stream that never ends (a payload of
// gigabytes, endless compressed zeros) would otherwise hold the slot for good.
bool CGnutellaHandler::DeadlinePassed(uint32_t nowTick)
{
    return pingPending_ && nowTick - pingTick_ > kPingAnswerMs;
}

// The times are those at which Step and DeadlinePassed first act, so that a
// thread sleeping until then wakes to find the ping or the deadline due.
bool CGnutellaHandler::RestsUntil(uint32_t nowTick, uint32_t* dueInMs)
{
    if (state_ != GN_RUNNING || !sendQueue_.empty())
        return false;
    uint32_t due = KeepAliveIn(nowTick);
    if (due == 0)
        return false;
    if (pingPending_) {
        const uint32_t waited = nowTick - pingTick_;
        const uint32_t answer = waited > kPingAnswerMs ? 0 : kPingAnswerMs + 1 - waited;
        due = answer < due ? answer : due;
    }
    *dueInMs = due;
    return true;
}

// A ping after kKeepAliveMs without anything queued; and, since queries we
// send keep the queue busy but draw no answer from a peer without hits, also
// kKeepAliveMs after the peer's last descriptor when no ping of ours
// followed it, so that the peer always has the other half of the
// inactivity limit to answer.
uint32_t CGnutellaHandler::KeepAliveIn(uint32_t nowTick) const
{
    const uint32_t quiet = nowTick - lastQueued_;
    uint32_t in = quiet >= kKeepAliveMs ? 0 : kKeepAliveMs - quiet;
    const uint32_t heard = nowTick - connection_->LastActivity();
    const bool pingedSince = nowTick - lastPingTick_ < heard;
    if (!pingedSince) {
        const uint32_t unheard = heard >= kKeepAliveMs ? 0 : kKeepAliveMs - heard;
        in = unheard < in ? unheard : in;
    }
    return in;
}

int CGnutellaHandler::Step()
{
    if (state_ == GN_START) {
        QueuePing();
        state_ = GN_RUNNING;
        return 1;
    }
    if (state_ != GN_RUNNING)
        return 1;
    if (sendQueue_.empty() && KeepAliveIn(node_->Clock().TickMs()) == 0)
        QueuePing();
    SendPart();
    ReceivePart();
    return 1;
}

void CGnutellaHandler::SendPart()
{
    if (sendQueue_.empty())
        return;
    CDescriptor* d = sendQueue_.front();
    const uint32_t length = d->Payload() != nullptr ? d->PayloadLength() : 0;
    if (!connection_->HasRoom(kDescriptorHeaderSize + static_cast<int>(length)))
        return;
    uint8_t header[kDescriptorHeaderSize];
    d->EncodeHeader(header);
    connection_->SendBytes(header, kDescriptorHeaderSize);
    if (length > 0)
        connection_->SendBytes(d->Payload(), static_cast<int>(length));
    sendQueue_.pop_front();
    d->Release();
}

// Every complete descriptor in the buffer, up to a bound: at one per cycle
// a flooding peer's stream would back up in the socket, and hits for a query
// started later would wait behind thousands for queries long stopped.
void CGnutellaHandler::ReceivePart(int maxDescriptors)
{
    for (int i = 0; i < maxDescriptors && !connection_->IsDead(); ++i) {
        if (incoming_->Receive(*connection_) != 1)
            return;
        CDescriptor* d = incoming_;
        incoming_ = NewDescriptor();
        // Only a whole descriptor is a sign of life: bytes of a payload
        // that never ends are not.
        connection_->TouchActivity();
        Dispatch(d);
    }
}

// Every descriptor read here is dispatched at once, in the order it came:
// hits beyond what the pending-hit bound can use are dropped (and counted)
// by the registry as they arrive, so nothing of a flood waits anywhere.
int CGnutellaHandler::ReceiveReady(int budget)
{
    int taken = 0;
    while (state_ == GN_RUNNING && !connection_->IsDead()) {
        // Output the inflater held back for want of room goes first.
        connection_->PumpInflate();
        ReceivePart(std::numeric_limits<int>::max());
        if (connection_->IsDead() || taken >= budget)
            break;
        const int n = connection_->OnReadable();
        if (n <= 0)
            break;
        taken += n;
    }
    return taken;
}

void CGnutellaHandler::Dispatch(CDescriptor* d)
{
    switch (d->Type()) {
    case PT_PING:
        // A peer that pings faster than the answers go out gets no more than
        // a short queue holds.
        if (sendQueue_.size() >= kMaxQueuedReplies) {
            d->Release();
            break;
        }
        d->MakePong(connection_->RemoteAddress());
        Queue(d);
        break;
    case PT_PONG:
        pingPending_ = false;
        node_->AddHostFromPong(d);
        break;
    case PT_QUERY:
        queryLog_.Log(*d);
        d->Release();
        break;
    case PT_QUERYHIT:
        registry_.QueueHit(d);
        break;
    default:
        d->Release();
        break;
    }
}

int CGnutellaHandler::SendQuery(const std::string& text, GnutellaGuid guid)
{
    CDescriptor* query = NewDescriptor();
    query->MakeQuery(text, guid);
    Queue(query);
    node_->Log("Search:" + text + "\r\n");
    return 0;
}

} // namespace lumora
