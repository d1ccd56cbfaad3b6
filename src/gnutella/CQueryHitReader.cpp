// SPDX-License-Identifier: GPL-3.0-or-later
#include "CQueryHitReader.h"

#include "CDescriptor.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstring>

namespace lumora {

namespace {
// Results start after the count byte, two-byte port, four-byte IPv4 address and four further bytes
// (1+2+4+4 = 11).
constexpr uint32_t kResultsOffset = 11;
// 0x1C separates text items in a result's extension block; 0xC3 opens a GGEP block.
constexpr uint8_t kItemSeparator = 0x1C;
constexpr uint8_t kGgepMagic = 0xC3;
} // namespace

// The reference taken here is released in the destructor, so the payload stays readable while the
// reader lives.
CQueryHitReader::CQueryHitReader(CDescriptor* hit) : hit_(hit)
{
    hit_->AddRef();
    First();
}

CQueryHitReader::~CQueryHitReader()
{
    hit_->Release();
}

int CQueryHitReader::ResultCount() const
{
    return hit_->Payload() != nullptr ? hit_->Payload()[0] : 0;
}

bool CQueryHitReader::First()
{
    const uint8_t* p = hit_->Payload();
    // A count of 0, or a payload ending at or before offset 11, gives no first result.
    if (p == nullptr || p[0] == 0 || hit_->PayloadLength() <= kResultsOffset)
        return false;
    index_ = 0;
    position_ = kResultsOffset;
    valid_ = true;
    return true;
}

bool CQueryHitReader::Next()
{
    if (!valid_)
        return false;
    const uint32_t length = hit_->PayloadLength();
    const uint8_t* p = hit_->Payload();
    ++index_;
    // A result is a 4-byte index, a 4-byte size, a NUL-ended name and a NUL-ended extension block.
    // At 11 with name "a.mp3" and an empty block, the name's NUL is at 24, the block's at 25, and
    // the next result starts at 26.
    uint32_t pos = position_ + 8;
    while (pos < length && p[pos] != 0)
        ++pos;
    pos = pos < length ? pos + 1 : length;
    pos += ExtensionBlockLength(pos);
    position_ = pos;
    // Stops after ResultCount() results even when bytes remain, and sooner when the payload runs
    // out.
    valid_ = index_ < ResultCount() && position_ < length;
    return valid_;
}

uint32_t CQueryHitReader::ReadU32(uint32_t offset) const
{
    const uint8_t* p = hit_->Payload();
    // The 64-bit sum keeps an offset near 2^32 from wrapping past the length check; the fields are
    // little-endian, and 0 stands for out of range.
    if (!valid_ || p == nullptr || uint64_t(offset) + 4 > hit_->PayloadLength())
        return 0;
    return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 |
           uint32_t(p[offset + 3]) << 24;
}

uint32_t CQueryHitReader::GetFileIndex() const
{
    return ReadU32(position_);
}

uint32_t CQueryHitReader::GetFileSize() const
{
    return ReadU32(position_ + 4);
}

std::string CQueryHitReader::GetFileName() const
{
    const uint8_t* p = hit_->Payload();
    const uint32_t length = hit_->PayloadLength();
    std::string name;
    if (!valid_ || p == nullptr)
        return name;
    // A name missing its NUL runs to the end of the payload.
    for (uint32_t i = position_ + 8; i < length && p[i] != 0; ++i)
        name.push_back(static_cast<char>(p[i]));
    return name;
}

std::string CQueryHitReader::GetHostAddress() const
{
    const uint8_t* p = hit_->Payload();
    in_addr a{};
    if (p != nullptr && hit_->PayloadLength() >= 7)
        std::memcpy(&a.s_addr, p + 3, 4);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint16_t CQueryHitReader::GetHostPort() const
{
    const uint8_t* p = hit_->Payload();
    if (p == nullptr || hit_->PayloadLength() < 3)
        return 0;
    // Little-endian: bytes 0xD2 then 0x18 give 0x18D2 = 6354.
    return static_cast<uint16_t>(p[1] | p[2] << 8);
}

// The index is printed signed, so an index of 0xFFFFFFFF appears as -1 in the URL.
const std::string& CQueryHitReader::GetUrl()
{
    // A std::string holds any length, so a long name is never cut.
    url_ = "http://" + GetHostAddress() + ":" + std::to_string(GetHostPort()) + "/get/" +
           std::to_string(static_cast<int32_t>(GetFileIndex())) + "/" + GetFileName();
    return url_;
}

std::string CQueryHitReader::GetSha1Urn() const
{
    static const char kPrefix[] = "urn:sha1:";
    constexpr uint32_t kPrefixLength = sizeof kPrefix - 1;
    constexpr uint32_t kDigits = 32; // 160 bits in base32
    const uint8_t* p = hit_->Payload();
    const uint32_t length = hit_->PayloadLength();
    if (!valid_ || p == nullptr)
        return std::string();
    uint32_t pos = position_ + 8;
    while (pos < length && p[pos] != 0)
        ++pos;
    // A name with no NUL leaves no room for an extension block.
    if (pos >= length)
        return std::string();
    // end bounds the scan to this result's block, so items of the next result are never read.
    const uint32_t end = pos + 1 + ExtensionBlockLength(pos + 1);
    // Text items of the block stand between separators; GGEP blocks are
    // passed over as a whole.
    for (uint32_t at = pos + 1; at < end && p[at] != 0;) {
        if (p[at] == kItemSeparator) {
            ++at;
            continue;
        }
        if (p[at] == kGgepMagic) {
            at = SkipGgep(at + 1);
            continue;
        }
        uint32_t itemEnd = at;
        while (itemEnd < end && p[itemEnd] != kItemSeparator && p[itemEnd] != 0)
            ++itemEnd;
        // Only an item of exactly 41 characters (9 of prefix, 32 digits) qualifies; the prefix
        // matches in any case.
        if (itemEnd - at == kPrefixLength + kDigits &&
            strncasecmp(reinterpret_cast<const char*>(p + at), kPrefix, kPrefixLength) == 0) {
            std::string urn = "urn:sha1:";
            bool wellFormed = true;
            for (uint32_t i = at + kPrefixLength; i < itemEnd; ++i) {
                const char c = static_cast<char>(std::toupper(p[i]));
                // Base32 digits are A to Z and 2 to 7 after upper-casing; one bad character
                // rejects this item and the scan moves on.
                wellFormed = wellFormed && ((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'));
                urn.push_back(c);
            }
            if (wellFormed)
                return urn;
        }
        at = itemEnd;
    }
    return std::string();
}

uint32_t CQueryHitReader::ExtensionBlockLength(uint32_t from) const
{
    const uint8_t* p = hit_->Payload();
    const uint32_t length = hit_->PayloadLength();
    uint32_t pos = from;
    // Counts up to and including the block's NUL: a block "abc" starting at 100 with its NUL at
    // 103 gives 4.
    while (pos < length) {
        const uint8_t b = p[pos];
        if (b == 0) {
            ++pos;
            break;
        }
        if (b == kItemSeparator) {
            ++pos;
        } else if (b == kGgepMagic) {
            pos = SkipGgep(pos + 1);
        } else {
            while (pos < length && p[pos] != kItemSeparator && p[pos] != 0)
                ++pos;
        }
    }
    return (pos < length ? pos : length) - from;
}

// Passes over GGEP extensions: flags (ID length in the low 4 bits, 0x80 on
// the last), the ID, one to three 6-bit length bytes (0x40 on the last),
// then the data.
uint32_t CQueryHitReader::SkipGgep(uint32_t pos) const
{
    const uint8_t* p = hit_->Payload();
    const uint64_t length = hit_->PayloadLength();
    uint64_t at = pos;
    while (at < length) {
        const uint8_t flags = p[at++];
        at += flags & 0x0F;
        uint64_t dataLength = 0;
        for (int i = 0; i < 3 && at < length; ++i) {
            const uint8_t b = p[at++];
            // Length bytes build the value most significant first: 0x01 then 0x42 give (1 << 6) |
            // 2 = 66 bytes of data.
            dataLength = dataLength << 6 | (b & 0x3F);
            if (b & 0x40)
                break;
        }
        at += dataLength;
        if (flags & 0x80)
            break;
    }
    // 64-bit positions let a huge declared length run past the end without wrapping; the result is
    // clamped to the payload length.
    return static_cast<uint32_t>(at < length ? at : length);
}

} // namespace lumora
