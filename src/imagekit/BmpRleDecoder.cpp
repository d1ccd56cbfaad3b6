// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteSpan.h"
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <cstring>

namespace lumora {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kRle8 = 1, kRle4 = 2;

struct RleState {
    QImage& image;
    int x = 0;
    int y = 0; // counted from the bottom row, as the file stores them
    bool Inside() const { return y < image.height(); }
    void Put(int index)
    {
        if (x < image.width() && Inside()) image.scanLine(image.height() - 1 - y)[x] = static_cast<std::uint8_t>(index);
        ++x;
    }
};

// Runs the RLE4/RLE8 commands: a count and a value repeat; 0 0 ends a line,
// 0 1 ends the picture, 0 2 dx dy jumps, 0 n copies n literal pixels padded
// to 16 bits. Pixels a jump passes over keep index 0.
bool RunCommands(const ByteSpan& in, std::size_t pos, bool four, RleState& s)
{
    while (s.Inside()) {
        if (!in.Has(pos, 2)) return false;
        const int count = in.data[pos], value = in.data[pos + 1];
        pos += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) s.Put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            s.x = 0;
            ++s.y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (!in.Has(pos, 2)) return false;
            s.x += in.data[pos];
            s.y += in.data[pos + 1];
            pos += 2;
        } else {
            const std::size_t bytes = four ? (static_cast<std::size_t>(value) + 1) / 2 : static_cast<std::size_t>(value);
            if (!in.Has(pos, bytes)) return false;
            for (int i = 0; i < value; ++i) {
                const int b = in.data[pos + static_cast<std::size_t>(four ? i / 2 : i)];
                s.Put(four ? ((i & 1) ? b & 0x0F : b >> 4) : b);
            }
            pos += (bytes + 1) & ~std::size_t{1};
        }
    }
    return true;
}

} // namespace

bool IsRleBmp(const std::uint8_t* data, std::size_t size)
{
    const ByteSpan in{data, size};
    if (!in.Has(0, kFileHeaderSize + 40) || data[0] != 'B' || data[1] != 'M' || in.Le32(14) < 40) return false;
    const std::uint32_t compression = in.Le32(30);
    return compression == kRle8 || compression == kRle4;
}

QImage DecodeBmpRle(const std::uint8_t* data, std::size_t size)
{
    if (!IsRleBmp(data, size)) return {};
    const ByteSpan in{data, size};
    const std::uint32_t infoSize = in.Le32(14);
    const std::int32_t width = static_cast<std::int32_t>(in.Le32(18));
    const std::int32_t height = static_cast<std::int32_t>(in.Le32(22)); // RLE pictures are stored bottom-up only
    const std::uint32_t bits = in.Le16(28), compression = in.Le32(30), used = in.Le32(46);
    const bool four = compression == kRle4;
    if (bits != (four ? 4u : 8u) || !FitsImageLimit(width, height)) return {};
    const std::uint32_t colours = used != 0 ? used : (1u << bits);
    if (colours > (1u << bits)) return {};
    const std::size_t table = kFileHeaderSize + infoSize;
    if (infoSize > size || !in.Has(table, std::size_t{4} * colours)) return {};
    const std::uint64_t offset = in.Le32(10);
    // No bound on the data size: a few jump commands may legally cover a
    // large picture, which then shows index 0.
    if (offset >= size) return {};

    QImage image(width, height, QImage::Format_Indexed8);
    if (image.isNull()) return {};
    image.fill(0);
    QList<QRgb> palette;
    for (std::uint32_t i = 0; i < (1u << bits); ++i) {
        const std::uint8_t* c = data + table + 4 * std::size_t{i};
        palette.append(i < colours ? qRgb(c[2], c[1], c[0]) : qRgb(0, 0, 0));
    }
    image.setColorTable(palette);
    RleState state{image};
    return RunCommands(in, static_cast<std::size_t>(offset), four, state) ? image : QImage();
}

} // namespace lumora
