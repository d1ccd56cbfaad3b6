// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// Image files come from the network, so every decoder bounds what a header may
// ask for. The bound admits a 12000x9000 photo at 4 bytes a pixel (412 MiB)
// and nothing much larger.
inline constexpr std::size_t kMaxImageBytes = std::size_t{512} * 1024 * 1024;
inline constexpr int kAllocationLimitMb = 512;
inline constexpr std::uint64_t kMaxImagePixels = kMaxImageBytes / 4;
// Files are read whole before decoding; an uncompressed 24-bit BMP of the
// largest admitted picture is about 310 MiB.
inline constexpr std::int64_t kMaxFileBytes = std::int64_t{512} * 1024 * 1024;

// True when a width x height picture is within the bound.
inline bool FitsImageLimit(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= 65535 && height <= 65535 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxImagePixels;
}

} // namespace lumora
