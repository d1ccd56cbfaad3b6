// SPDX-License-Identifier: GPL-3.0-or-later
#include "CoverScale.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace lumora {

namespace {

// The crop area, in source pixels, from which BoxReduce splits its output rows over two threads; a
// 4000x2250 crop (9 million pixels) is split, a 1920x1080 one (about 2 million) is split too.
constexpr qint64 kParallelPixels = 2'000'000;

// Averages k x k blocks of `crop` in `source` into an RGB32 picture, reading
// the source's own pixel layout: a 12-megapixel photo is never converted as
// a whole, and what the smooth scaler then gets is small. Null for a layout
// it does not read.
QImage BoxReduce(const QImage& source, const QRect& crop, int k)
{
    // `words` marks the 32-bit layouts read as QRgb words; for the 3-byte layouts r, g and b are
    // the byte offsets of each channel within a pixel, swapped for BGR888.
    bool words = false;
    int r = 0, g = 1, b = 2;
    switch (source.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied: // averaging premultiplied pixels blends over black
        words = true;
        break;
    case QImage::Format_RGB888:
        break;
    case QImage::Format_BGR888:
        r = 2;
        b = 0;
        break;
    default:
        return {};
    }
    // Floor division: source columns and rows past the last whole k x k block are not read, so a
    // 3999-pixel crop with k = 2 gives 1999 columns.
    const int width = crop.width() / k, height = crop.height() / k;
    QImage out(width, height, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    // A channel sum is at most 255 * k * k, and dividing by `count` gives the block's mean,
    // truncated.
    const uint32_t count = uint32_t(k) * uint32_t(k);
    // Output rows [first, last): each band reads its own source rows.
    const auto band = [&](int first, int last) {
        // Each band has its own sums and writes only its own output rows, so the two threads share
        // no data they write.
        std::vector<uint32_t> sums(size_t(width) * 3);
        for (int y = first; y < last; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int dy = 0; dy < k; ++dy) {
                // Source row dy of the block behind output row y, counted from the crop's top.
                const uchar* line = source.constScanLine(crop.y() + y * k + dy);
                uint32_t* sum = sums.data();
                if (words) {
                    // `p` is not reset per output pixel: it walks k source pixels for each one and
                    // so moves along the row in order.
                    const QRgb* p = reinterpret_cast<const QRgb*>(line) + crop.x();
                    for (int x = 0; x < width; ++x, sum += 3) {
                        for (int dx = 0; dx < k; ++dx, ++p) {
                            sum[0] += qRed(*p);
                            sum[1] += qGreen(*p);
                            sum[2] += qBlue(*p);
                        }
                    }
                } else {
                    const uchar* p = line + qsizetype(crop.x()) * 3;
                    for (int x = 0; x < width; ++x, sum += 3) {
                        for (int dx = 0; dx < k; ++dx, p += 3) {
                            sum[0] += p[r];
                            sum[1] += p[g];
                            sum[2] += p[b];
                        }
                    }
                }
            }
            QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < width; ++x)
                o[x] = qRgb(int(sums[3 * x] / count), int(sums[3 * x + 1] / count), int(sums[3 * x + 2] / count));
        }
    };
    // A photo's worth of pixels is worth a second core: the change is waited for.
    const qint64 work = qint64(crop.width()) * crop.height();
    // At least two output rows are needed so that each half gets one. The upper half runs on a new
    // thread and the lower on this one, and the join comes before `out` is returned.
    if (work >= kParallelPixels && height >= 2 && std::thread::hardware_concurrency() > 1) {
        std::thread upper(band, 0, height / 2);
        band(height / 2, height);
        upper.join();
    } else {
        band(0, height);
    }
    return out;
}

} // namespace

QImage ReduceForCover(const QImage& image, const QSize& screen)
{
    // An empty screen is refused here because its width and height divide below.
    if (image.isNull() || screen.isEmpty())
        return {};
    const qint64 sw = image.width(), sh = image.height();
    // The widest and tallest parts with the screen's aspect ratio, each clamped to the picture. A
    // 4000x3000 photo on a 1920x1080 screen gives cropW 5333 clamped to 4000 and cropH 2250, so
    // the crop is 4000x2250 at (0, 375).
    const int cropW = int(std::clamp<qint64>(sh * screen.width() / screen.height(), 1, sw));
    const int cropH = int(std::clamp<qint64>(sw * screen.height() / screen.width(), 1, sh));
    const QRect crop(int((sw - cropW) / 2), int((sh - cropH) / 2), cropW, cropH);
    // With that crop, k = min(2, 2) = 2 and the reduced picture is 2000x1125. At least 1, so a
    // picture smaller than the screen is kept at its size and scaled up by DrawCover.
    const int k = std::max(1, std::min(cropW / screen.width(), cropH / screen.height()));
    QImage reduced = BoxReduce(image, crop, k);
    if (reduced.isNull())
        reduced = image.copy(crop).convertToFormat(QImage::Format_RGB32);
    return reduced;
}

void DrawCover(const QImage& reduced, QImage& target)
{
    // Equal sizes need no scaling: rows are copied as 4 bytes per pixel, which holds because both
    // images are RGB32.
    if (reduced.size() == target.size()) {
        for (int y = 0; y < target.height(); ++y)
            std::memcpy(target.scanLine(y), reduced.constScanLine(y), size_t(target.width()) * 4);
        return;
    }
    QPainter painter(&target);
    // Source mode replaces the target's pixels instead of blending over them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target.rect(), reduced);
}

// Both steps run on the calling thread; a null result from ReduceForCover (null picture or empty
// screen) gives a null image rather than a blank screen.
QImage ScaleToCover(const QImage& image, const QSize& screen)
{
    const QImage reduced = ReduceForCover(image, screen);
    if (reduced.isNull())
        return {};
    QImage out(screen, QImage::Format_RGB32);
    DrawCover(reduced, out);
    return out;
}

} // namespace lumora
