// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteSpan.h"
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumora {
namespace {

// Every accepted file must begin with this big-endian word.
constexpr std::uint32_t kMagic = 0x59A66A95;
constexpr std::size_t kHeaderSize = 32;
// Type 2 is run-length encoded as described at Unpack. Type 3 stores its pixels red first, while
// the other types store them blue first.
constexpr std::uint32_t kTypeOld = 0, kTypeStandard = 1, kTypeByteEncoded = 2, kTypeRgb = 3;

// Undoes the byte encoding: 0x80 n v is n+1 copies of v, 0x80 0x00 a single 0x80.
bool Unpack(const ByteSpan& in, std::size_t pos, std::vector<std::uint8_t>& out)
{
    std::size_t done = 0;
    // Decoding stops as soon as `out` is full, and any input left over is ignored.
    while (done < out.size()) {
        // Every input read is bounds-checked, so truncated data fails rather than leaving part of
        // `out` unfilled.
        if (pos >= in.size) return false;
        const std::uint8_t b = in.data[pos++];
        if (b != 0x80) {
            out[done++] = b;
            continue;
        }
        if (pos >= in.size) return false;
        const std::size_t n = in.data[pos++];
        if (n == 0) {
            out[done++] = 0x80;
            continue;
        }
        if (pos >= in.size) return false;
        // A run is clipped to the space left in `out`. For example, 0x80 0x05 v with 3 bytes left
        // writes only 3 copies of v.
        const std::size_t count = std::min(n + 1, out.size() - done);
        std::memset(out.data() + done, in.data[pos++], count);
        done += count;
    }
    return true;
}

} // namespace

QImage DecodeRas(const std::uint8_t* data, std::size_t size)
{
    const ByteSpan in{data, size};
    // The header holds eight big-endian 32-bit words.
    if (!in.Has(0, kHeaderSize) || in.Be32(0) != kMagic) return {};
    const std::uint32_t width = in.Be32(4), height = in.Be32(8), depth = in.Be32(12);
    const std::uint32_t type = in.Be32(20), mapType = in.Be32(24), mapLength = in.Be32(28);
    if (!FitsImageLimit(width, height)) return {};
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return {};
    if (type != kTypeOld && type != kTypeStandard && type != kTypeByteEncoded && type != kTypeRgb) return {};
    // The map must be of type 0 with no map, or type 1 with at most 768 bytes (256 RGB triples)
    // that fit in the file.
    if (mapType > 1 || (mapType == 0 && mapLength != 0) || mapLength > 768 || !in.Has(kHeaderSize, mapLength)) return {};

    // The colour map holds all reds, then all greens, then all blues.
    QList<QRgb> palette;
    // Bytes left over after a whole number of triples are ignored. A 10-byte map gives 3 colours.
    const std::uint32_t colours = mapLength / 3;
    const std::uint8_t* map = data + kHeaderSize;
    for (std::uint32_t i = 0; i < colours; ++i) palette.append(qRgb(map[i], map[colours + i], map[2 * colours + i]));

    // Rows are padded to 16 bits.
    const std::size_t rowBytes = ((static_cast<std::size_t>(width) * depth + 15) / 16) * 2;
    // For example, width 10 at depth 1 gives 2 bytes per row, and width 3 at depth 24 gives 10.
    const std::size_t pixelBytes = rowBytes * height;
    const std::size_t pos = kHeaderSize + mapLength;
    std::vector<std::uint8_t> packed;
    const std::uint8_t* rows = data + pos;
    if (type == kTypeByteEncoded) {
        // Three bytes yield at most 256.
        if ((size - pos) / 3 * 256 + 256 < pixelBytes) return {};
        packed.resize(pixelBytes);
        if (!Unpack(in, pos, packed)) return {};
        rows = packed.data();
    } else if (!in.Has(pos, pixelBytes)) {
        return {};
    }

    const bool indexed = depth <= 8;
    QImage image(static_cast<int>(width), static_cast<int>(height), indexed ? QImage::Format_Indexed8 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    const bool rgbOrder = type == kTypeRgb;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = rows + y * rowBytes;
        std::uint8_t* line = image.scanLine(static_cast<int>(y));
        if (depth == 1) {
            // 1-bit rows are unpacked most significant bit first, one index per byte.
            for (std::uint32_t x = 0; x < width; ++x) line[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        } else if (depth == 8) {
            std::memcpy(line, src, width);
        } else {
            auto* dst = reinterpret_cast<QRgb*>(line);
            const std::size_t step = depth / 8;
            // 32-bit pixels carry a pad byte first.
            const std::uint8_t* p = src + (depth == 32 ? 1 : 0);
            for (std::uint32_t x = 0; x < width; ++x, p += step)
                dst[x] = rgbOrder ? qRgb(p[0], p[1], p[2]) : qRgb(p[2], p[1], p[0]);
        }
    }
    // A 1-bit picture with fewer than two map colours gets white for 0 and black for 1. An 8-bit
    // picture without a map gets a grey ramp.
    if (depth == 1 && palette.size() < 2) {
        palette = {qRgb(255, 255, 255), qRgb(0, 0, 0)}; // 1 is ink
    } else if (depth == 8 && palette.isEmpty()) {
        for (int i = 0; i < 256; ++i) palette.append(qRgb(i, i, i));
    }
    if (indexed) {
        // Indices past a short colour map read as black rather than past its end.
        while (palette.size() < (1 << depth)) palette.append(qRgb(0, 0, 0));
        image.setColorTable(palette);
    }
    return image;
}

} // namespace lumora
