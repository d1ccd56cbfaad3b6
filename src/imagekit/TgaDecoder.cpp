// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteSpan.h"
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <cstring>
#include <vector>

namespace lumora {
namespace {

// The fixed header is followed by the image ID field and then the colour map.
constexpr std::size_t kHeaderSize = 18;

struct TgaHeader {
    int idLength = 0;
    int mapType = 0;
    int imageType = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    int width = 0;
    int height = 0;
    int pixelBits = 0;
    // This is the low nibble of the descriptor byte, the number of alpha bits per pixel.
    int alphaBits = 0;
    bool topDown = false;
    bool rightToLeft = false;
    bool rle = false;
    int baseType = 0; // 1 mapped, 2 true colour, 3 grey
};

// Mapped pictures use 8- or 16-bit indices. Grey pictures use 8 bits, or 16 with a second byte
// read as alpha. True-colour pictures use 15, 16, 24 or 32 bits.
bool ValidDepth(int baseType, int bits)
{
    if (baseType == 1) return bits == 8 || bits == 16;
    if (baseType == 3) return bits == 8 || bits == 16;
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// TGA has no magic number, so the header must be fully plausible before the
// file counts as one; content detection relies on that.
bool ReadHeader(const ByteSpan& in, TgaHeader& h)
{
    if (!in.Has(0, kHeaderSize)) return false;
    const std::uint8_t* d = in.data;
    h.idLength = d[0];
    h.mapType = d[1];
    h.imageType = d[2];
    h.mapFirst = in.Le16(3);
    h.mapLength = in.Le16(5);
    h.mapEntryBits = d[7];
    h.width = in.Le16(12);
    h.height = in.Le16(14);
    h.pixelBits = d[16];
    h.alphaBits = d[17] & 0x0F;
    h.rightToLeft = (d[17] & 0x10) != 0;
    h.topDown = (d[17] & 0x20) != 0;
    // Image types 9 to 11 are the run-length forms of types 1 to 3.
    h.rle = h.imageType >= 9;
    h.baseType = h.rle ? h.imageType - 8 : h.imageType;
    // The two top descriptor bits must be clear, and mapped pictures need a map of at least one
    // entry with a known entry size.
    if (h.mapType > 1 || h.baseType < 1 || h.baseType > 3 || (d[17] & 0xC0) != 0) return false;
    if (h.baseType == 1 && (h.mapType != 1 || h.mapLength == 0)) return false;
    if (h.mapType == 1 && h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 && h.mapEntryBits != 32)
        return false;
    if (!ValidDepth(h.baseType, h.pixelBits) || !FitsImageLimit(h.width, h.height)) return false;
    return true;
}

// Colours are stored little-endian in blue, green, red order. For 15 and 16 bits, each 5-bit
// channel is widened by repeating its top bits: 31 becomes 255 and 16 becomes 132.
QRgb ReadColour(const std::uint8_t* p, int bits, bool alpha)
{
    switch (bits) {
    case 15:
    case 16: {
        const unsigned v = p[0] | (p[1] << 8);
        const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Only a 16-bit value with alpha requested uses its top bit, as fully opaque or fully
        // clear.
        const int a = (bits == 16 && alpha) ? ((v & 0x8000) ? 255 : 0) : 255;
        return qRgba((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2), a);
    }
    case 24:
        return qRgb(p[2], p[1], p[0]);
    default:
        // Used for 32 bits: blue, green, red, then alpha when requested.
        return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
    }
}

// Reads all pixels in file order, expanding RLE packets; a packet may run
// over the end of a row.
bool ReadPixels(const ByteSpan& in, std::size_t pos, const TgaHeader& h, std::vector<std::uint8_t>& out)
{
    // A 15-bit pixel takes 2 bytes.
    const std::size_t bpp = static_cast<std::size_t>((h.pixelBits + 7) / 8);
    const std::size_t total = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
    // The caller has checked that `pos` lies within the data, so this subtraction cannot
    // underflow.
    const std::size_t available = in.size - pos;
    // One packet of 1 + bpp bytes yields at most 128 pixels.
    if (h.rle ? available / (1 + bpp) * 128 + 128 < total : available / bpp < total) return false;
    out.resize(total * bpp);
    if (!h.rle) {
        std::memcpy(out.data(), in.data + pos, out.size());
        return true;
    }
    std::uint8_t* dst = out.data();
    std::size_t done = 0;
    while (done < total) {
        if (pos >= in.size) return false;
        const std::uint8_t packet = in.data[pos++];
        // The low seven bits give the count minus one, clipped to the pixels left. Packet 0x85 is
        // a run of 6.
        const std::size_t count = std::min<std::size_t>((packet & 0x7F) + 1u, total - done);
        // With the high bit set, one pixel value repeats `count` times. Otherwise, `count` literal
        // pixels follow.
        if (packet & 0x80) {
            if (!in.Has(pos, bpp)) return false;
            for (std::size_t i = 0; i < count; ++i, dst += bpp) std::memcpy(dst, in.data + pos, bpp);
            pos += bpp;
        } else {
            if (!in.Has(pos, count * bpp)) return false;
            std::memcpy(dst, in.data + pos, count * bpp);
            dst += count * bpp;
            pos += count * bpp;
        }
        done += count;
    }
    return true;
}

} // namespace

QImage DecodeTga(const std::uint8_t* data, std::size_t size)
{
    const ByteSpan in{data, size};
    TgaHeader h;
    if (!ReadHeader(in, h)) return {};
    std::size_t pos = kHeaderSize + static_cast<std::size_t>(h.idLength);
    std::vector<QRgb> palette;
    if (h.mapType == 1) {
        const std::size_t entryBytes = static_cast<std::size_t>((h.mapEntryBits + 7) / 8);
        const std::size_t mapBytes = entryBytes * static_cast<std::size_t>(h.mapLength);
        if (!in.Has(pos, mapBytes)) return {};
        for (int i = 0; i < h.mapLength; ++i)
            palette.push_back(ReadColour(data + pos + static_cast<std::size_t>(i) * entryBytes, h.mapEntryBits, true));
        pos += mapBytes;
    }
    // Pixel data must start no later than the end of the file before ReadPixels measures what
    // remains.
    if (!in.Has(pos, 0)) return {};
    std::vector<std::uint8_t> pixels;
    if (!ReadPixels(in, pos, h, pixels)) return {};

    // The picture gets an alpha channel when the descriptor declares alpha bits or the map holds
    // 32-bit entries.
    const bool alpha = h.alphaBits > 0 || (h.baseType == 1 && h.mapEntryBits == 32);
    QImage image(h.width, h.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    const std::size_t bpp = static_cast<std::size_t>((h.pixelBits + 7) / 8);
    const std::uint8_t* src = pixels.data();
    for (int row = 0; row < h.height; ++row) {
        // Without the top-down flag, the first row in the file is the bottom line of the picture.
        const int y = h.topDown ? row : h.height - 1 - row;
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int col = 0; col < h.width; ++col, src += bpp) {
            const int x = h.rightToLeft ? h.width - 1 - col : col;
            QRgb c;
            if (h.baseType == 1) {
                // Stored indices count from `mapFirst`, so with `mapFirst` 16 a stored 20 selects
                // entry 4. Indices outside the map read as black.
                const int index = (bpp == 2 ? (src[0] | (src[1] << 8)) : src[0]) - h.mapFirst;
                c = (index >= 0 && index < static_cast<int>(palette.size())) ? palette[static_cast<std::size_t>(index)]
                                                                            : qRgb(0, 0, 0);
            } else if (h.baseType == 3) {
                // In 16-bit grey, the second byte is alpha, used only when the picture has alpha.
                c = bpp == 2 ? qRgba(src[0], src[0], src[0], alpha ? src[1] : 255) : qRgb(src[0], src[0], src[0]);
            } else {
                c = ReadColour(src, h.pixelBits, alpha);
            }
            dst[x] = c;
        }
    }
    return image;
}

} // namespace lumora
