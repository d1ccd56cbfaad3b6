// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageOps.h"

#include <QColorSpace>
#include <QTransform>
#include <algorithm>
#include <cstring>

namespace lumora {
namespace {

// Square tiles keep both the rows read and the rows written in cache.
constexpr int kTile = 64;

// Copies source pixel (x, y) to destination row w-1-x, column y, one 64x64 tile at a time. `dst`
// must already be h wide and w tall in a format with the same pixel size. For a 3x2 source, (0, 0)
// lands on row 2, column 0, and (2, 1) on row 0, column 1.
template <std::size_t PixelBytes>
void RotateTiles(const QImage& src, QImage& dst)
{
    const int w = src.width(), h = src.height();
    const std::uint8_t* s = src.constBits();
    std::uint8_t* d = dst.bits();
    const std::size_t sStride = static_cast<std::size_t>(src.bytesPerLine());
    const std::size_t dStride = static_cast<std::size_t>(dst.bytesPerLine());
    // Source (x, y) lands on destination row w-1-x, column y.
    for (int y0 = 0; y0 < h; y0 += kTile) {
        const int y1 = std::min(h, y0 + kTile);
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            for (int x = x0; x < x1; ++x) {
                // Within one source column, each step down a source row moves one pixel right
                // along a single destination row, so `in` advances by a stride and `out` by a
                // pixel.
                std::uint8_t* out = d + static_cast<std::size_t>(w - 1 - x) * dStride + static_cast<std::size_t>(y0) * PixelBytes;
                const std::uint8_t* in = s + static_cast<std::size_t>(y0) * sStride + static_cast<std::size_t>(x) * PixelBytes;
                for (int y = y0; y < y1; ++y, in += sStride, out += PixelBytes) {
                    if constexpr (PixelBytes == 4) {
                        std::uint32_t v;
                        std::memcpy(&v, in, 4);
                        std::memcpy(out, &v, 4);
                    } else if constexpr (PixelBytes == 3) {
                        out[0] = in[0];
                        out[1] = in[1];
                        out[2] = in[2];
                    } else {
                        *out = *in;
                    }
                }
            }
        }
    }
}

} // namespace

QImage RotatedLeft(const QImage& image)
{
    if (image.isNull()) return {};
    const int depth = image.depth();
    // Only byte-aligned depths can be copied pixel by pixel; other depths go through Qt, where
    // rotate(-90) is the counter-clockwise quarter turn.
    if (depth != 8 && depth != 24 && depth != 32) return image.transformed(QTransform().rotate(-90));
    // The sides are swapped and the format is kept, so the tile copy moves pixel bytes unchanged;
    // a failed allocation returns an empty picture.
    QImage turned(image.height(), image.width(), image.format());
    if (turned.isNull()) return {};
    if (depth == 32)
        RotateTiles<4>(image, turned);
    else if (depth == 24)
        RotateTiles<3>(image, turned);
    else
        RotateTiles<1>(image, turned);
    // 8-bit pixels are indices, so the colour table must follow them, and the dot densities swap
    // because the axes swap.
    turned.setColorTable(image.colorTable());
    turned.setDotsPerMeterX(image.dotsPerMeterY());
    turned.setDotsPerMeterY(image.dotsPerMeterX());
    turned.setColorSpace(image.colorSpace());
    return turned;
}

} // namespace lumora
