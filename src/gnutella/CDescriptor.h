// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <atomic>
#include <cstdint>

namespace lumora {

class CGnutellaHandler;
class CPeerConnection;
class IClock;

// Payload types on the wire, and the node's own mark for an oversized payload.
constexpr uint8_t PT_PING = 0x00;
constexpr uint8_t PT_PONG = 0x01;
constexpr uint8_t PT_BYE = 0x02;
constexpr uint8_t PT_PUSH = 0x40;
constexpr uint8_t PT_QUERY = 0x80;
constexpr uint8_t PT_QUERYHIT = 0x81;
constexpr uint8_t PT_OVERSIZED = 0xFF;

constexpr int kDescriptorHeaderSize = 23;
// Payloads of this length or more are read and thrown away.
constexpr uint32_t kMaxPayloadLength = 5120;

// Fills a GUID: bytes 0-3 from the buffer's address, all bytes mixed with the
// tick and with random bytes, byte 8 = 0xFF, byte 15 = 0x00.
void MakeGuid(GnutellaGuid& guid, IClock& clock);

// One Gnutella descriptor, received or to be sent. Reference-counted, since a
// query hit is shared between the socket thread and the application.
class CDescriptor {
public:
    // `created` is the time (seconds) the descriptor was set up.
    CDescriptor(CGnutellaHandler* owner, int64_t created);
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    void InitHeader(IClock& clock);
    void MakePing(IClock& clock);
    // In place on a received ping: the neighbour's own address, port 6346.
    void MakePong(uint32_t remoteAddressNetOrder);
    void MakeQuery(const std::string& text, const GnutellaGuid& guid);
    bool AllocPayload();
    // 1 complete, -1 not yet, 0 header just completed with nothing to read.
    int Receive(CPeerConnection& connection);

    void AddRef();
    void Release();

    bool HeaderComplete() const { return headerComplete_; }
    const GnutellaGuid& Guid() const { return guid_; }
    uint8_t Type() const { return type_; }
    uint8_t Ttl() const { return ttl_; }
    uint8_t Hops() const { return hops_; }
    uint32_t PayloadLength() const { return payloadLength_; }
    const uint8_t* Payload() const { return payload_; }
    int64_t Created() const { return created_; }
    CGnutellaHandler* Owner() const { return owner_; }

    void SetTtl(uint8_t ttl) { ttl_ = ttl; }
    // The 23 header bytes as on the wire.
    void EncodeHeader(uint8_t out[kDescriptorHeaderSize]) const;
    // Sets header and payload from raw bytes (tests, fuzzing, benchmarks).
    bool SetFromBytes(const uint8_t* header, const uint8_t* payload);

    CDescriptor* next = nullptr;

private:
    ~CDescriptor();
    void DecodeHeader(const uint8_t in[kDescriptorHeaderSize]);

    std::atomic<int> refCount_{1};
    bool headerComplete_ = false;
    GnutellaGuid guid_;
    uint8_t type_ = 0;
    uint8_t ttl_ = 0;
    uint8_t hops_ = 0;
    uint32_t payloadLength_ = 0;
    uint32_t discardRemaining_ = 0;
    uint8_t* payload_ = nullptr;
    CGnutellaHandler* owner_;
    int64_t created_;
};

} // namespace lumora
