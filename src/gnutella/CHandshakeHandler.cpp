// SPDX-License-Identifier: GPL-3.0-or-later
#include "CHandshakeHandler.h"

#include "CGnutellaHandler.h"
#include "CGnutellaNode.h"
#include "CHostCache.h"
#include "CPeerConnection.h"
#include "CRingBuffer.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>

#include <string>

namespace lumora {

// Deflate is offered here, in the request, because that is where an
// ultrapeer reads it; without it a default ultrapeer answers 403.
const char CHandshakeHandler::kConnectRequest[] =
    "GNUTELLA CONNECT/0.6\r\n"
    "User-Agent: NetLumora alpha\r\n"
    "X-Ultrapeer: False\r\n"
    "X-Query-Routing: 0.1\r\n"
    "GGEP: 0.5\r\n"
    "Accept-Encoding: deflate\r\n"
    "\r\n";
const char CHandshakeHandler::kAcceptedStatus[] = "GNUTELLA/0.6 200 OK\r\n";
const char CHandshakeHandler::kFinalReply[] = "GNUTELLA/0.6 200 OK\r\n\r\n";

namespace {

bool StartsWithNoCase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, std::char_traits<char>::length(prefix)) == 0;
}

// "Content-Encoding: deflate", letter case and blanks around the value ignored.
bool SaysDeflate(const char* line)
{
    static const char kName[] = "Content-Encoding:";
    if (!StartsWithNoCase(line, kName))
        return false;
    std::string value(line + sizeof kName - 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    value = value.substr(first, last - first + 1);
    return strcasecmp(value.c_str(), "deflate") == 0;
}

} // namespace

CHandshakeHandler::CHandshakeHandler(CPeerConnection* connection, CGnutellaNode* node)
    : CProtocolHandler(connection, KIND_HANDSHAKE), node_(node)
{
    state_ = HS_SEND_CONNECT;
}

// Everything that has arrived is worked through in one step: a servent's
// answer has some twenty header lines, and a line per socket cycle made the
// handshake last seconds after the peer had answered.
int CHandshakeHandler::Step()
{
    for (;;) {
        switch (StepOnce()) {
        case Progress::Made:
            continue;
        case Progress::HandedOver:
            return 1; // this handler is gone
        case Progress::Stalled:
            return 1;
        }
    }
}

CHandshakeHandler::Progress CHandshakeHandler::StepOnce()
{
    switch (state_) {
    case HS_SEND_CONNECT:
        if (connection_->SendString(kConnectRequest) != 1)
            return Progress::Stalled;
        state_ = HS_READ_STATUS;
        return Progress::Made;
    case HS_READ_STATUS: {
        char status[CRingBuffer::kSize + 1];
        if (connection_->ReadLine(status, CRingBuffer::kSize) != 1)
            return Progress::Stalled;
        // A full ultrapeer answers 503 with other ultrapeers to try, which
        // is how a new node finds its way in: their headers are read too.
        refused_ = strcasecmp(status, kAcceptedStatus) != 0;
        state_ = refused_ && !StartsWithNoCase(status, "GNUTELLA/0.6 ") ? HS_FAILED : HS_SKIP_HEADERS;
        return Progress::Made;
    }
    case HS_SKIP_HEADERS:
        return ReadHeaderLine() ? Progress::Made : Progress::Stalled;
    case HS_SEND_REPLY:
        if (connection_->SendString(kFinalReply) != 1)
            return Progress::Stalled;
        state_ = HS_ESTABLISHED;
        return Progress::Made;
    case HS_ESTABLISHED: {
        node_->Log("Running p2p\r\n");
        CPeerConnection* connection = connection_;
        CGnutellaNode* node = node_;
        // The host answered: it counts as seen, however long ago a pong
        // named it.
        node->HostCache().MarkSeen(connection->RemoteAddress(), uint16_t(connection->Port()),
                                   uint32_t(node->Clock().Now()));
        auto* handler = new CGnutellaHandler(connection, node);
        // Deletes this handler; nothing of it is touched afterwards.
        connection->SetHandler(handler);
        // Its first step (our ping) at once: the connection counts as
        // established in the cycle that brought the peer's answer.
        handler->Step();
        return Progress::HandedOver;
    }
    case HS_FAILED:
        connection_->SetDead();
        return Progress::Stalled;
    default:
        return Progress::Stalled;
    }
}

bool CHandshakeHandler::DeadlinePassed(uint32_t nowTick)
{
    return state_ != HS_ESTABLISHED && nowTick - connection_->StartTick() > kDeadlineMs;
}

bool CHandshakeHandler::ReadHeaderLine()
{
    char line[CRingBuffer::kSize + 1];
    if (connection_->ReadLine(line, CRingBuffer::kSize) != 1)
        return false;
    if (strcasecmp(line, "\r\n") == 0) {
        // Everything after the empty line is one zlib stream when the peer
        // said so; no line of it is read here.
        if (refused_ || (peerCompresses_ && !connection_->StartInflate()))
            state_ = HS_FAILED;
        else
            state_ = HS_SEND_REPLY;
        return true;
    }
    if (SaysDeflate(line))
        peerCompresses_ = true;
    else if (StartsWithNoCase(line, "X-Try-Ultrapeers:"))
        LearnTryUltrapeers(line + sizeof "X-Try-Ultrapeers:" - 1, node_->HostCache(), node_->Clock().Now());
    return true;
}

int LearnTryUltrapeers(const char* value, CHostCache& cache, int64_t now)
{
    // "1.2.3.4:6346,5.6.7.8:6347", each entry checked as a pong's host is.
    int learned = 0;
    int seen = 0;
    const std::string text(value);
    size_t pos = 0;
    while (pos < text.size() && seen < int(CHostCache::kMaxPackedHosts)) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = entry.find_first_not_of(" \t");
        const size_t last = entry.find_last_not_of(" \t\r\n");
        if (first == std::string::npos)
            continue;
        entry = entry.substr(first, last - first + 1);
        ++seen;
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon + 1 >= entry.size() || colon + 6 < entry.size())
            continue;
        const std::string host = entry.substr(0, colon);
        const std::string portText = entry.substr(colon + 1);
        if (portText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long port = std::strtol(portText.c_str(), nullptr, 10);
        in_addr address{};
        if (port < 1 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address) != 1)
            continue;
        learned += cache.AddLearned(address.s_addr, uint16_t(port), uint32_t(now)) ? 1 : 0;
    }
    return learned;
}

} // namespace lumora
