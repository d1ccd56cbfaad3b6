// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Bounds-checked reads of little- and big-endian fields from a file in memory.
// Callers check `Has` once for a header and then read freely.
struct ByteSpan {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    bool Has(std::size_t offset, std::size_t count) const
    {
        return offset <= size && count <= size - offset;
    }
    std::uint16_t Le16(std::size_t o) const { return static_cast<std::uint16_t>(data[o] | (data[o + 1] << 8)); }
    std::uint32_t Le32(std::size_t o) const
    {
        return static_cast<std::uint32_t>(data[o]) | (static_cast<std::uint32_t>(data[o + 1]) << 8) |
               (static_cast<std::uint32_t>(data[o + 2]) << 16) | (static_cast<std::uint32_t>(data[o + 3]) << 24);
    }
    std::uint32_t Be32(std::size_t o) const
    {
        return (static_cast<std::uint32_t>(data[o]) << 24) | (static_cast<std::uint32_t>(data[o + 1]) << 16) |
               (static_cast<std::uint32_t>(data[o + 2]) << 8) | static_cast<std::uint32_t>(data[o + 3]);
    }
};

} // namespace lumora
