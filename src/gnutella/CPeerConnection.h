// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CRingBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lumora {

class CGnutellaNode;
class CInflater;
class CProtocolHandler;

// One outgoing TCP connection of the node with its two fixed buffers and its
// protocol handler. Everything here runs under the node lock.
class CPeerConnection {
public:
    // Installs a CHandshakeHandler and sets the last activity to now.
    explicit CPeerConnection(CGnutellaNode* owner);
    // Deletes the handler first, then closes the socket.
    ~CPeerConnection();
    CPeerConnection(const CPeerConnection&) = delete;
    CPeerConnection& operator=(const CPeerConnection&) = delete;

    // Starts a non-blocking connect. True when connected at once; false with
    // InProgress() true when the connect is under way; false otherwise.
    bool Open(const std::string& host, int port);
    bool InProgress() const { return inProgress_; }
    // A connect under way that the peer has not yet accepted.
    bool Connecting() const { return inProgress_ && !connected_; }

    // Protocol handler interface.
    int Read(void* dst, int n);
    int ReadLine(char* dst, int max);
    int SendBytes(const void* data, int n);
    int SendString(const std::string& text);
    bool HasRoom(int n) const;
    void SetHandler(CProtocolHandler* handler);
    CProtocolHandler* Handler() const { return handler_; }

    // Socket cycle operations. OnReadable returns how many bytes came in
    // (0 when none were ready, the peer closed or the receive failed).
    int OnReadable();
    void OnWritable();
    void Step();

    // Bytes received from the peer. Once compression is on they are inflated
    // on their way into the receive buffer. Returns how many were taken.
    int Deliver(const void* data, int n);
    // How many bytes one receive may ask for.
    int ReceiveRoom() const;
    // Everything still in the receive buffer and all later bytes are one
    // zlib stream from now on. False when zlib cannot start.
    bool StartInflate();
    bool IsInflating() const { return inflater_ != nullptr; }
    // Moves inflated bytes held back for want of room into the receive
    // buffer; a broken stream fails the connection.
    void PumpInflate();

    bool IsDead() const { return dead_; }
    void SetDead() { dead_ = true; }
    uint32_t RemoteAddress() const { return remoteAddress_; } // network byte order
    std::string RemoteAddressText() const;
    int Port() const { return port_; }
    void SetRemote(uint32_t addressNetOrder, int port);
    int Socket() const { return socket_; }
    bool IsConnected() const { return connected_; }
    // The peer ended its side; what it sent is all in the receive buffer.
    bool PeerClosed() const { return peerClosed_; }
    // Bytes of the peer's that a step could still work on without reading
    // the socket: in the receive buffer, or compressed ones not yet inflated.
    bool HoldsInput() const;
    // The last time bytes arrived from the peer (or the connection began, or
    // a new request began waiting for an answer).
    uint32_t LastActivity() const { return lastActivity_; }
    void TouchActivity();
    uint32_t StartTick() const { return startTick_; }
    // Set by the node: which connection a select result belongs to, since a
    // socket number may be reused while the select runs without the lock.
    uint64_t serial = 0;

    CRingBuffer& SendBuffer() { return sendBuffer_; }
    CRingBuffer& ReceiveBuffer() { return receiveBuffer_; }
    CGnutellaNode* Owner() const { return owner_; }

    CPeerConnection* next = nullptr;

private:
    bool CreateSocket();
    bool CheckConnected();
    void Fail();

    int port_ = 0;
    CRingBuffer sendBuffer_;
    CRingBuffer receiveBuffer_;
    CProtocolHandler* handler_ = nullptr;
    uint32_t lastActivity_ = 0;
    uint32_t startTick_ = 0;
    bool dead_ = false;
    bool connected_ = false;
    bool inProgress_ = false;
    bool peerClosed_ = false;
    int socket_ = -1;
    CGnutellaNode* owner_;
    uint32_t remoteAddress_ = 0;
    std::unique_ptr<CInflater> inflater_;
};

} // namespace lumora
