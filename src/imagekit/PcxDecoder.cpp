// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteSpan.h"
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumora {
namespace {

constexpr std::size_t kHeaderSize = 128;

// Reads the PCX byte stream. Runs may cross scanline ends (some writers do
// that), so the pending run is carried from one call to the next.
class PcxStream {
public:
    // `data` starts just past the 128-byte header; the reading position and any pending run live
    // in the object, so successive Fill calls continue one stream.
    PcxStream(const std::uint8_t* data, std::size_t size, bool rle) : data_(data), size_(size), rle_(rle) {}

    // Writes exactly `n` bytes or returns false when the data ends first. In RLE mode, a byte with
    // both top bits set gives a run length in its low six bits, and the next byte is the run's
    // value. For example, C3 7F yields three 0x7F bytes; with n = 2, one byte stays in `runLeft_`
    // for the next call.
    bool Fill(std::uint8_t* dst, std::size_t n)
    {
        if (n == 0) return true;
        if (!rle_) {
            if (size_ - pos_ < n) return false;
            std::memcpy(dst, data_ + pos_, n);
            pos_ += n;
            return true;
        }
        while (n > 0) {
            if (runLeft_ > 0) {
                const std::size_t k = std::min<std::size_t>(runLeft_, n);
                std::memset(dst, runValue_, k);
                dst += k;
                n -= k;
                runLeft_ -= static_cast<unsigned>(k);
                continue;
            }
            if (pos_ >= size_) return false;
            const std::uint8_t b = data_[pos_++];
            if ((b & 0xC0) != 0xC0) {
                *dst++ = b;
                --n;
                continue;
            }
            if (pos_ >= size_) return false;
            // A count byte of 0xC0 makes an empty run, and the loop just reads on.
            runLeft_ = b & 0x3Fu;
            runValue_ = data_[pos_++];
        }
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool rle_;
    unsigned runLeft_ = 0;
    std::uint8_t runValue_ = 0;
};

struct PcxHeader {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int planes = 0;
    int bytesPerLine = 0;
    bool rle = true;
};

bool ReadHeader(const ByteSpan& in, PcxHeader& h)
{
    // The first byte must be 0x0A, the second at most 5, and the third 0 or 1, where 1 selects
    // RLE.
    if (!in.Has(0, kHeaderSize) || in.data[0] != 0x0A || in.data[1] > 5 || in.data[2] > 1) return false;
    const int xmin = in.Le16(4), ymin = in.Le16(6), xmax = in.Le16(8), ymax = in.Le16(10);
    // The bounds are inclusive, so xmin 0 and xmax 639 give a width of 640.
    if (xmax < xmin || ymax < ymin) return false;
    h.width = xmax - xmin + 1;
    h.height = ymax - ymin + 1;
    h.bitsPerPixel = in.data[3];
    h.planes = in.data[65];
    h.bytesPerLine = in.Le16(66);
    h.rle = in.data[2] == 1;
    const int bpp = h.bitsPerPixel, planes = h.planes;
    // The accepted depths are 1 bit in one to four planes, 2 or 4 bits in one plane, and 8 bits in
    // one, three or four planes. Any other combination is refused.
    const bool known = (bpp == 1 && planes >= 1 && planes <= 4) || ((bpp == 2 || bpp == 4) && planes == 1) ||
                       (bpp == 8 && (planes == 1 || planes == 3 || planes == 4));
    if (!known || !FitsImageLimit(h.width, h.height)) return false;
    // A plane's row must hold width x bpp bits; a 100-pixel row at 1 bit needs at least 13 bytes.
    if (static_cast<std::int64_t>(h.bytesPerLine) * 8 < static_cast<std::int64_t>(h.width) * bpp) return false;
    // Refuse a header whose picture the data cannot fill before allocating it:
    // one RLE pair yields at most 63 bytes.
    const std::uint64_t needed = static_cast<std::uint64_t>(h.bytesPerLine) * planes * h.height;
    const std::uint64_t available = in.size - kHeaderSize;
    // In RLE mode, 1000 bytes after the header admit at most 32000 bytes of decoded rows.
    return h.rle ? available * 32 >= needed : available >= needed;
}

// Reads `colours` RGB triples starting at byte 16. The callers pass at most 16 colours, so this
// stays inside the 128-byte header.
QList<QRgb> HeaderPalette(const ByteSpan& in, int colours)
{
    QList<QRgb> table;
    for (int i = 0; i < colours; ++i) {
        const std::size_t o = 16 + 3 * static_cast<std::size_t>(i);
        table.append(qRgb(in.data[o], in.data[o + 1], in.data[o + 2]));
    }
    return table;
}

QList<QRgb> TrailingPalette(const ByteSpan& in)
{
    QList<QRgb> table;
    // A 256-colour palette is taken from the file's last 768 bytes when the byte before them is
    // 0x0C. Otherwise, a grey ramp stands in.
    if (in.size >= kHeaderSize + 769 && in.data[in.size - 769] == 0x0C) {
        const std::uint8_t* p = in.data + in.size - 768;
        for (int i = 0; i < 256; ++i, p += 3) table.append(qRgb(p[0], p[1], p[2]));
    } else {
        for (int i = 0; i < 256; ++i) table.append(qRgb(i, i, i));
    }
    return table;
}

QImage DecodeIndexed8(PcxStream& s, const PcxHeader& h, const ByteSpan& in)
{
    QImage image(h.width, h.height, QImage::Format_Indexed8);
    if (image.isNull()) return {};
    const std::size_t slack = static_cast<std::size_t>(h.bytesPerLine - h.width);
    // The picture's rows take the pixels; the row padding goes to a scratch line.
    std::vector<std::uint8_t> skip(slack);
    // Each row's padding must be consumed so that the next row starts at its own bytes in the
    // stream.
    for (int y = 0; y < h.height; ++y) {
        if (!s.Fill(image.scanLine(y), static_cast<std::size_t>(h.width)) || !s.Fill(skip.data(), slack)) return {};
    }
    image.setColorTable(TrailingPalette(in));
    return image;
}

QImage DecodeTrueColour(PcxStream& s, const PcxHeader& h)
{
    // Each row holds its planes one after another, red, green, blue, then alpha when there is a
    // fourth plane, each `bytesPerLine` long.
    const bool alpha = h.planes == 4;
    QImage image(h.width, h.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    if (image.isNull()) return {};
    const std::size_t bpl = static_cast<std::size_t>(h.bytesPerLine);
    std::vector<std::uint8_t> line(bpl * static_cast<std::size_t>(h.planes));
    for (int y = 0; y < h.height; ++y) {
        if (!s.Fill(line.data(), line.size())) return {};
        const std::uint8_t* r = line.data();
        const std::uint8_t* g = r + bpl;
        const std::uint8_t* b = g + bpl;
        if (alpha) {
            const std::uint8_t* a = b + bpl;
            auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < h.width; ++x) dst[x] = qRgba(r[x], g[x], b[x], a[x]);
        } else {
            std::uint8_t* dst = image.scanLine(y);
            for (int x = 0; x < h.width; ++x, dst += 3) {
                dst[0] = r[x];
                dst[1] = g[x];
                dst[2] = b[x];
            }
        }
    }
    return image;
}

// 1, 2 and 4-bit pixels, packed in one plane or spread over up to four planes
// of one bit each (the EGA layout).
QImage DecodeLowDepth(PcxStream& s, const PcxHeader& h, const ByteSpan& in)
{
    QImage image(h.width, h.height, QImage::Format_Indexed8);
    if (image.isNull()) return {};
    const std::size_t bpl = static_cast<std::size_t>(h.bytesPerLine);
    std::vector<std::uint8_t> line(bpl * static_cast<std::size_t>(h.planes));
    const int bpp = h.bitsPerPixel;
    for (int y = 0; y < h.height; ++y) {
        if (!s.Fill(line.data(), line.size())) return {};
        std::uint8_t* dst = image.scanLine(y);
        for (int x = 0; x < h.width; ++x) {
            int index = 0;
            if (h.planes == 1) {
                // In a packed plane, pixel x starts at bit x*bpp, counted from the most
                // significant bit. At 2 bits, x = 5 is bit 10: byte 1, shift 4.
                const int bit = x * bpp;
                const int shift = 8 - bpp - (bit & 7);
                index = (line[static_cast<std::size_t>(bit >> 3)] >> shift) & ((1 << bpp) - 1);
            } else {
                for (int p = 0; p < h.planes; ++p) {
                    // In the planar layout, plane p supplies bit p of the index.
                    const std::uint8_t byte = line[static_cast<std::size_t>(p) * bpl + static_cast<std::size_t>(x >> 3)];
                    index |= ((byte >> (7 - (x & 7))) & 1) << p;
                }
            }
            dst[x] = static_cast<std::uint8_t>(index);
        }
    }
    // At most 16 colours here: one-bit pictures are black and white, and the rest use the header
    // palette.
    const int colours = 1 << (bpp * h.planes);
    if (colours == 2)
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    else
        image.setColorTable(HeaderPalette(in, colours));
    return image;
}

} // namespace

QImage DecodePcx(const std::uint8_t* data, std::size_t size)
{
    const ByteSpan in{data, size};
    PcxHeader h;
    if (!ReadHeader(in, h)) return {};
    PcxStream stream(data + kHeaderSize, size - kHeaderSize, h.rle);
    // At 8 bits, one plane is indexed and three or four planes are true colour; all other depths
    // are low-depth indexed.
    if (h.bitsPerPixel == 8) return h.planes == 1 ? DecodeIndexed8(stream, h, in) : DecodeTrueColour(stream, h);
    return DecodeLowDepth(stream, h, in);
}

} // namespace lumora
