// SPDX-License-Identifier: GPL-3.0-or-later
#include "CPeerConnection.h"

#include "CGnutellaNode.h"
#include "CHandshakeHandler.h"
#include "CInflater.h"
#include "CProtocolHandler.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumora {

CPeerConnection::CPeerConnection(CGnutellaNode* owner) : owner_(owner)
{
    lastActivity_ = owner_->Clock().TickMs();
    startTick_ = lastActivity_;
    handler_ = new CHandshakeHandler(this, owner_);
}

CPeerConnection::~CPeerConnection()
{
    // The handler goes first: an HTTP handler still queues its closing event.
    delete handler_;
    handler_ = nullptr;
    if (socket_ >= 0)
        ::close(socket_);
}

bool CPeerConnection::CreateSocket()
{
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return false;
    const int flags = ::fcntl(socket_, F_GETFL, 0);
    return ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool CPeerConnection::Open(const std::string& host, int port)
{
    inProgress_ = false;
    remoteAddress_ = 0;
    if (!CreateSocket())
        return false;
    uint32_t address = INADDR_NONE;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(found);
    } else {
        address = ::inet_addr(host.c_str());
    }
    if (address == INADDR_NONE || port <= 0 || port > 65535)
        return false;
    SetRemote(address, port);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = address;
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        connected_ = true;
        return true;
    }
    inProgress_ = errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN;
    return false;
}

void CPeerConnection::SetRemote(uint32_t addressNetOrder, int port)
{
    remoteAddress_ = addressNetOrder;
    port_ = port;
}

std::string CPeerConnection::RemoteAddressText() const
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = remoteAddress_;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

void CPeerConnection::TouchActivity()
{
    lastActivity_ = owner_->Clock().TickMs();
}

int CPeerConnection::Read(void* dst, int n)
{
    if (receiveBuffer_.UsedSpace() < n)
        return -1;
    receiveBuffer_.Read(dst, n);
    return 1;
}

// Waiting for a line is no activity: only bytes from the peer are, so a
// peer that stays silent meets the inactivity rule.
int CPeerConnection::ReadLine(char* dst, int max)
{
    const int n = receiveBuffer_.ReadUntil(dst, max, '\n');
    if (n <= 0)
        return -1;
    dst[n] = '\0';
    return 1;
}

int CPeerConnection::SendBytes(const void* data, int n)
{
    if (sendBuffer_.FreeSpace() < n)
        return -1;
    sendBuffer_.Write(data, n);
    return 1;
}

int CPeerConnection::SendString(const std::string& text)
{
    return SendBytes(text.data(), static_cast<int>(text.size()));
}

bool CPeerConnection::HasRoom(int n) const
{
    return sendBuffer_.FreeSpace() >= n;
}

void CPeerConnection::SetHandler(CProtocolHandler* handler)
{
    CProtocolHandler* old = handler_;
    handler_ = handler;
    delete old;
}

void CPeerConnection::Fail()
{
    dead_ = true;
    if (handler_ != nullptr)
        handler_->SetState(-1);
}

// A non-blocking connect that failed shows up as readable and writable on
// POSIX, with the reason in SO_ERROR; treat it as the except condition.
bool CPeerConnection::CheckConnected()
{
    if (connected_)
        return true;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        Fail();
        return false;
    }
    connected_ = true;
    inProgress_ = false;
    return true;
}

int CPeerConnection::ReceiveRoom() const
{
    return inflater_ ? inflater_->FreeSpace() : receiveBuffer_.FreeSpace();
}

bool CPeerConnection::HoldsInput() const
{
    return receiveBuffer_.UsedSpace() > 0 || (inflater_ && inflater_->Pending() > 0);
}

int CPeerConnection::Deliver(const void* data, int n)
{
    if (!inflater_)
        return receiveBuffer_.Write(data, n);
    const int taken = inflater_->Feed(data, n);
    PumpInflate();
    return taken;
}

void CPeerConnection::PumpInflate()
{
    if (inflater_ && !inflater_->Pump(receiveBuffer_))
        Fail();
}

bool CPeerConnection::StartInflate()
{
    if (inflater_)
        return true;
    auto inflater = std::make_unique<CInflater>();
    if (!inflater->IsValid())
        return false;
    // What is already buffered came after the answer's empty line, so it is
    // the start of the compressed stream.
    uint8_t pending[CRingBuffer::kSize];
    const int n = receiveBuffer_.Read(pending, CRingBuffer::kSize);
    inflater->Feed(pending, n);
    inflater_ = std::move(inflater);
    PumpInflate();
    return true;
}

int CPeerConnection::OnReadable()
{
    if (!CheckConnected())
        return 0;
    uint8_t scratch[CRingBuffer::kSize] = {};
    const int room = ReceiveRoom();
    if (room <= 0)
        return 0;
    const ssize_t n = ::recv(socket_, scratch, static_cast<size_t>(room), 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            dead_ = true;
        return 0;
    }
    if (n == 0) {
        peerClosed_ = true; // the inactivity rule ends the connection
        return 0;
    }
    // On an established peer connection only whole descriptors count
    // (CGnutellaHandler); elsewhere any byte does.
    if (handler_ == nullptr || handler_->Kind() != KIND_GNUTELLA)
        TouchActivity();
    Deliver(scratch, static_cast<int>(n));
    return static_cast<int>(n);
}

void CPeerConnection::OnWritable()
{
    if (!CheckConnected())
        return;
    uint8_t scratch[CRingBuffer::kSize] = {};
    const int n = sendBuffer_.Read(scratch, CRingBuffer::kSize);
    if (n <= 0)
        return;
    const ssize_t sent = ::send(socket_, scratch, static_cast<size_t>(n), MSG_NOSIGNAL);
    // What we send is no sign of life from the peer: our own keep-alive
    // pings must not keep a silent peer "connected".
    const int accepted = sent > 0 ? static_cast<int>(sent) : 0;
    sendBuffer_.PutBack(n - accepted);
}

void CPeerConnection::Step()
{
    if (handler_ == nullptr || dead_)
        return;
    PumpInflate();
    if (!dead_)
        handler_->Step();
}

} // namespace lumora
