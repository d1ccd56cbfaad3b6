// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// GGEP, the extension block of Gnutella descriptors: the magic byte 0xC3,
// then extensions, each a flags byte (0x80 last, 0x40 COBS-encoded, 0x20
// deflated, 0x10 reserved, the ID length 1 to 15 in the low bits), the ID,
// a data length of one to three bytes of 6 bits each (0x80 on a byte that
// others follow, 0x40 on the last), and the data.
struct GgepExtension {
    std::string id;
    std::string data; // decoded: COBS undone and inflated
};

constexpr uint8_t kGgepMagic = 0xC3;
// Nothing a peer sends grows past this once inflated.
constexpr size_t kMaxGgepData = 64 * 1024;

// Parses the block at `p` (starting with the magic byte). Every length is
// checked against the bytes there; a malformed extension ends the parse and
// makes the result false, keeping the extensions read before it. `used`
// gets the bytes the block took.
bool ParseGgep(const uint8_t* p, size_t n, std::vector<GgepExtension>& out, size_t* used = nullptr);

// A block of plain extensions (no COBS, no deflate), the last one flagged.
std::string BuildGgep(const std::vector<GgepExtension>& extensions);

// An address from `IPP`: an IPv4 address in network byte order and a port.
struct PackedHost {
    uint32_t address = 0;
    uint16_t port = 0;
};

// `IPP` holds 6 bytes a host: the address as on the wire, then the port in
// little-endian order. Trailing bytes that make no whole host are ignored,
// and at most `limit` hosts are read.
std::vector<PackedHost> ParseIpp(const std::string& data, size_t limit = 64);
std::string PackIpp(const std::vector<PackedHost>& hosts);

} // namespace lumora
