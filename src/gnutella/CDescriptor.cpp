// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDescriptor.h"

#include "CPeerConnection.h"
#include "CRingBuffer.h"
#include "Clock.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace lumora {

namespace {

// Bytes 4 to 15 get their variation from a generator seeded once from the
// system; the tick alone repeats for GUIDs made in the same millisecond.
uint8_t RandomByte()
{
    // Function-local statics are built once on first use. The mutex lets several threads draw GUID
    // bytes at the same time.
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<uint8_t>(generator() & 0xFF);
}

// Little-endian: byte 0 is the lowest.
uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

void MakeGuid(GnutellaGuid& guid, IClock& clock)
{
    // The low 32 bits of the buffer's address, stored little-endian in bytes 0 to 3.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&guid));
    WriteLe32(guid.bytes, address);
    for (int i = 4; i < 16; ++i)
        guid.bytes[i] = RandomByte();
    // Each byte then has (tick + i) mod 256 added, wrapping in uint8_t. With a tick of 1000, byte
    // 0 gets 232 added and byte 1 gets 233. The tick is read anew for each byte.
    for (int i = 0; i < 16; ++i)
        guid.bytes[i] = static_cast<uint8_t>(guid.bytes[i] + (clock.TickMs() + i) % 256);
    // These two bytes are set to fixed values whatever came before.
    guid.bytes[8] = 0xFF;
    guid.bytes[15] = 0x00;
}

CDescriptor::CDescriptor(CGnutellaHandler* owner, int64_t created) : owner_(owner), created_(created) {}

CDescriptor::~CDescriptor()
{
    delete[] payload_;
}

void CDescriptor::AddRef()
{
    refCount_.fetch_add(1);
}

void CDescriptor::Release()
{
    if (refCount_.fetch_sub(1) == 1)
        delete this;
}

void CDescriptor::InitHeader(IClock& clock)
{
    headerComplete_ = true;
    MakeGuid(guid_, clock);
    hops_ = 0;
    ttl_ = 1;
    payloadLength_ = 0;
}

void CDescriptor::MakePing(IClock& clock)
{
    InitHeader(clock);
    type_ = PT_PING;
}

void CDescriptor::MakePong(uint32_t remoteAddressNetOrder)
{
    // Sets only the type and payload; the GUID, TTL and hops stay as they were. The 14 zeroed
    // bytes hold a 16-bit little-endian port at offset 0, the address copied unchanged at 2, and
    // two zero 32-bit fields at 6 and 10.
    payloadLength_ = 14;
    type_ = PT_PONG;
    delete[] payload_;
    payload_ = new uint8_t[14]();
    const uint16_t port = 6346;
    payload_[0] = uint8_t(port);
    payload_[1] = uint8_t(port >> 8);
    std::memcpy(payload_ + 2, &remoteAddressNetOrder, 4);
    WriteLe32(payload_ + 6, 0);
    WriteLe32(payload_ + 10, 0);
}

void CDescriptor::MakeQuery(const std::string& text, const GnutellaGuid& guid)
{
    headerComplete_ = true;
    guid_ = guid;
    type_ = PT_QUERY;
    ttl_ = 7;
    hops_ = 0;
    // Keep the length below the oversize mark whatever the caller passes.
    const std::string cut = text.substr(0, std::min<size_t>(text.size(), kMaxPayloadLength - 4));
    payloadLength_ = static_cast<uint32_t>(cut.size() + 3);
    if (!AllocPayload())
        return;
    payload_[0] = 5;
    payload_[1] = 0;
    std::memcpy(payload_ + 2, cut.data(), cut.size());
    payload_[2 + cut.size()] = 0;
}

// Returns false for an empty payload, leaving no buffer. It also returns false for a length at or
// above kMaxPayloadLength, which marks the descriptor oversized and records how many bytes Receive
// must throw away.
bool CDescriptor::AllocPayload()
{
    delete[] payload_;
    payload_ = nullptr;
    if (payloadLength_ == 0)
        return false;
    if (payloadLength_ >= kMaxPayloadLength) {
        type_ = PT_OVERSIZED;
        discardRemaining_ = payloadLength_;
        return false;
    }
    payload_ = new uint8_t[payloadLength_];
    return true;
}

// Fills 23 bytes: 16 of GUID, then type, TTL, hops and the little-endian payload length.
void CDescriptor::EncodeHeader(uint8_t out[kDescriptorHeaderSize]) const
{
    std::memcpy(out, guid_.bytes, 16);
    out[16] = type_;
    out[17] = ttl_;
    out[18] = hops_;
    WriteLe32(out + 19, payloadLength_);
}

void CDescriptor::DecodeHeader(const uint8_t in[kDescriptorHeaderSize])
{
    std::memcpy(guid_.bytes, in, 16);
    type_ = in[16];
    ttl_ = in[17];
    hops_ = in[18];
    payloadLength_ = ReadLe32(in + 19);
}

bool CDescriptor::SetFromBytes(const uint8_t* header, const uint8_t* payload)
{
    DecodeHeader(header);
    headerComplete_ = true;
    // An oversized length gives false; an empty one gives true.
    if (!AllocPayload())
        return payloadLength_ == 0;
    std::memcpy(payload_, payload, payloadLength_);
    return true;
}

// Returns 1 when the descriptor is complete and -1 when a read does not return 1 or discarding
// still remains. It returns 0 right after a header whose payload gets no buffer; a later call then
// discards an oversized payload or returns 1 for an empty one.
int CDescriptor::Receive(CPeerConnection& connection)
{
    if (!headerComplete_) {
        uint8_t header[kDescriptorHeaderSize];
        if (connection.Read(header, kDescriptorHeaderSize) != 1)
            return -1;
        DecodeHeader(header);
        headerComplete_ = true;
        if (!AllocPayload())
            return 0;
    }
    if (type_ == PT_OVERSIZED && discardRemaining_ > 0) {
        // Thrown away as fast as it arrives: whatever of it is buffered goes
        // now, so a long payload never holds the buffer for long.
        uint8_t sink[CRingBuffer::kSize];
        // Reads no more than what remains, what fits the sink, or what is buffered. With 1000 left
        // and 300 buffered, it reads 300 and returns -1 with 700 left.
        const int n = std::min<int>(static_cast<int>(std::min<uint32_t>(discardRemaining_, sizeof sink)),
                                    connection.ReceiveBuffer().UsedSpace());
        // When nothing is buffered yet, it returns -1 without reading.
        if (n <= 0 || connection.Read(sink, n) != 1)
            return -1;
        discardRemaining_ -= static_cast<uint32_t>(n);
        return discardRemaining_ == 0 ? 1 : -1;
    }
    // An empty payload is complete once the header is.
    if (payloadLength_ == 0 || payload_ == nullptr)
        return 1;
    return connection.Read(payload_, static_cast<int>(payloadLength_)) == 1 ? 1 : -1;
}

} // namespace lumora
