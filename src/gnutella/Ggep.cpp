// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ggep.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lumora {

namespace {

// The flag bits of an extension's flags byte; ParseGgep takes the ID length from the low four bits
// and rejects kReserved, while BuildGgep sets only kLast.
constexpr uint8_t kLast = 0x80;
constexpr uint8_t kCobs = 0x40;
constexpr uint8_t kDeflate = 0x20;
constexpr uint8_t kReserved = 0x10;

// Consistent Overhead Byte Stuffing undone; false when a code byte points
// past the end.
bool CobsDecode(const std::string& in, std::string& out)
{
    // Each code byte k is followed by k - 1 literal bytes and stands for a zero after them, except
    // after 0xFF or at the end of the input: 03 'a' 'b' 02 'c' decodes to "ab\0c".
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        const size_t code = static_cast<uint8_t>(in[i]);
        // A group needs k bytes from i, the code byte included; a zero code never occurs in
        // encoded data.
        if (code == 0 || in.size() - i < code)
            return false;
        out.append(in, i + 1, code - 1);
        i += code;
        if (code < 0xFF && i < in.size())
            out.push_back('\0');
    }
    return true;
}

// A zlib stream inflated up to kMaxGgepData; false when corrupt or larger.
bool Inflate(const std::string& in, std::string& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    // One byte more than the limit, so a stream that inflates past kMaxGgepData fills the buffer
    // and is refused instead of fitting exactly.
    out.assign(kMaxGgepData + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in this one call, since the output buffer already holds
    // the most that is accepted.
    const int result = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out;
    // A stream flushed but not finished is taken once all of it inflated.
    const bool whole = result == Z_STREAM_END || (result == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out > 0);
    // Reached on every path after a successful init, so the zlib state is released whether or not
    // the data is taken.
    inflateEnd(&z);
    if (!whole || produced > kMaxGgepData)
        return false;
    out.resize(produced);
    return true;
}

} // namespace

bool ParseGgep(const uint8_t* p, size_t n, std::vector<GgepExtension>& out, size_t* used)
{
    size_t at = 0;
    // Every return goes through here, so `used` also reports how far a failed parse got.
    const auto finish = [&](bool ok) {
        if (used != nullptr)
            *used = at;
        return ok;
    };
    if (p == nullptr || n < 1 || p[0] != kGgepMagic)
        return finish(false);
    at = 1;
    for (;;) {
        if (at >= n)
            return finish(false);
        const uint8_t flags = p[at++];
        // The ID length is 1 to 15; a zero length or the reserved bit makes the block malformed.
        const size_t idLength = flags & 0x0F;
        if (idLength == 0 || (flags & kReserved) != 0 || n - at < idLength)
            return finish(false);
        GgepExtension extension;
        extension.id.assign(reinterpret_cast<const char*>(p + at), idLength);
        at += idLength;
        size_t length = 0;
        bool lastLengthByte = false;
        // At most three 6-bit groups, high first: 100 arrives as 0x81 0x64, giving 1 * 64 + 36.
        for (int k = 0; k < 3 && !lastLengthByte; ++k) {
            if (at >= n)
                return finish(false);
            const uint8_t b = p[at++];
            const uint8_t mark = b & 0xC0;
            if (mark != 0x80 && mark != 0x40)
                return finish(false);
            length = (length << 6) | (b & 0x3F);
            lastLengthByte = mark == 0x40;
        }
        // Three bytes none of which carries 0x40 leave the length unfinished.
        if (!lastLengthByte || n - at < length)
            return finish(false);
        std::string data(reinterpret_cast<const char*>(p + at), length);
        at += length;
        // COBS is undone before the data is inflated.
        if (flags & kCobs) {
            std::string decoded;
            if (!CobsDecode(data, decoded))
                return finish(false);
            data.swap(decoded);
        }
        if (flags & kDeflate) {
            std::string inflated;
            if (!Inflate(data, inflated))
                return finish(false);
            data.swap(inflated);
        }
        extension.data = std::move(data);
        out.push_back(std::move(extension));
        // Only this flag ends the block; a block that runs out of bytes before it fails at the top
        // of the loop.
        if (flags & kLast)
            return finish(true);
    }
}

std::string BuildGgep(const std::vector<GgepExtension>& extensions)
{
    std::string block(1, char(kGgepMagic));
    for (size_t i = 0; i < extensions.size(); ++i) {
        const GgepExtension& e = extensions[i];
        // IDs beyond 15 bytes and data beyond 2^18 - 1 bytes are cut, the most the flags and three
        // length bytes can express.
        const size_t idLength = std::min<size_t>(e.id.size(), 15);
        uint8_t flags = uint8_t(idLength);
        if (i + 1 == extensions.size())
            flags |= kLast;
        block.push_back(char(flags));
        block.append(e.id, 0, idLength);
        const size_t length = std::min<size_t>(e.data.size(), (1u << 18) - 1);
        // 5000, for example, is written 0x81 0x8E 0x48: 1 * 4096 + 14 * 64 + 8.
        if (length >= (1u << 12)) {
            block.push_back(char(0x80 | ((length >> 12) & 0x3F)));
            block.push_back(char(0x80 | ((length >> 6) & 0x3F)));
        } else if (length >= (1u << 6)) {
            block.push_back(char(0x80 | ((length >> 6) & 0x3F)));
        }
        block.push_back(char(0x40 | (length & 0x3F)));
        block.append(e.data, 0, length);
    }
    return block;
}

std::vector<PackedHost> ParseIpp(const std::string& data, size_t limit)
{
    std::vector<PackedHost> hosts;
    // Stops after the last whole 6-byte host or at `limit`, whichever comes first.
    for (size_t at = 0; at + 6 <= data.size() && hosts.size() < limit; at += 6) {
        PackedHost host;
        // The address bytes are copied as they lie, so the address stays in network byte order.
        std::memcpy(&host.address, data.data() + at, 4);
        // Low byte first: bytes 0x39 0x19 give port 0x1939, 6457.
        host.port = uint16_t(uint8_t(data[at + 4]) | uint8_t(data[at + 5]) << 8);
        hosts.push_back(host);
    }
    return hosts;
}

std::string PackIpp(const std::vector<PackedHost>& hosts)
{
    std::string data;
    for (const PackedHost& host : hosts) {
        char bytes[6];
        // The inverse of ParseIpp: address bytes unchanged, then the port low byte first.
        std::memcpy(bytes, &host.address, 4);
        bytes[4] = char(host.port & 0xFF);
        bytes[5] = char(host.port >> 8);
        data.append(bytes, 6);
    }
    return data;
}

} // namespace lumora
