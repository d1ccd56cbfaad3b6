// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenCanvas.h"

#include "CoverScale.h"
#include "FileNames.h"
#include "Trace.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cstring>

namespace lumora {

namespace {

// The monitor's rectangle in desktop pixels.
QRect RegionOf(const MonitorInfo& m)
{
    return QRect(m.x, m.y, m.width, m.height);
}

// Copies the part of `source` (whose top-left pixel lands on `at` of the
// canvas) that lies on the canvas.
void Blit(QImage& canvas, const QImage& source, const QPoint& at)
{
    // Clips to the canvas. Example: a canvas 100 wide and a source 50 wide at x 80 gives target
    // 80..99 (width 20, sx 0); at x -10 it gives 0..39 with sx 10.
    const QRect target = QRect(at, source.size()).intersected(canvas.rect());
    if (target.isEmpty())
        return;
    const int sx = target.x() - at.x();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        // Copies 4 bytes per pixel, so both images must have 32-bit pixels.
        const uchar* from = source.constScanLine(y - at.y()) + qsizetype(sx) * 4;
        std::memcpy(canvas.scanLine(y) + qsizetype(target.x()) * 4, from, size_t(target.width()) * 4);
    }
}

} // namespace

QRect LayoutBounds(const std::vector<MonitorInfo>& monitors)
{
    QRect bounds;
    for (const MonitorInfo& m : monitors) {
        // Zero-size monitors are skipped so they cannot stretch the bounds.
        if (m.width > 0 && m.height > 0)
            bounds = bounds.united(RegionOf(m));
    }
    return bounds;
}

void DrawLayout(QImage& canvas, const QPoint& origin, const std::vector<MonitorInfo>& monitors,
    const std::vector<QImage>& pictures)
{
    canvas.fill(Qt::black);
    // Entries past the shorter of the two vectors are ignored.
    for (size_t i = 0; i < monitors.size() && i < pictures.size(); ++i) {
        const MonitorInfo& m = monitors[i];
        const QRect region = RegionOf(m).translated(-origin);
        if (pictures[i].isNull() || region.isEmpty() || !region.intersects(canvas.rect()))
            continue;
        // A picture already at the region's size and in RGB32 is copied as it is, without scaling.
        if (pictures[i].size() == region.size() && pictures[i].format() == QImage::Format_RGB32) {
            Blit(canvas, pictures[i], region.topLeft());
            continue;
        }
        const QImage covered = ScaleToCover(pictures[i], region.size());
        if (!covered.isNull())
            Blit(canvas, covered, region.topLeft());
    }
}

QImage ComposeLayout(const std::vector<MonitorInfo>& monitors, const std::vector<QImage>& pictures)
{
    const QRect bounds = LayoutBounds(monitors);
    if (bounds.isEmpty())
        return {};
    // RGB32 matches Blit's 4-byte copies and DrawLayout's requirement.
    QImage canvas(bounds.size(), QImage::Format_RGB32);
    if (canvas.isNull())
        return {};
    DrawLayout(canvas, bounds.topLeft(), monitors, pictures);
    return canvas;
}

std::vector<QImage> SplitAcrossLayout(const std::vector<MonitorInfo>& monitors, const QImage& picture)
{
    const QRect bounds = LayoutBounds(monitors);
    // Empty bounds leave `whole` null, and every part black.
    const QImage whole = bounds.isEmpty() ? QImage() : ScaleToCover(picture, bounds.size());
    std::vector<QImage> parts;
    for (const MonitorInfo& m : monitors) {
        // At least 1x1, so a zero-size monitor still gets a valid image and parts stay
        // index-aligned with `monitors`.
        QImage part(std::max(m.width, 1), std::max(m.height, 1), QImage::Format_RGB32);
        part.fill(Qt::black);
        if (!whole.isNull())
            Blit(part, whole, bounds.topLeft() - QPoint(m.x, m.y));
        parts.push_back(std::move(part));
    }
    return parts;
}

bool ReadScreenImages(const std::vector<ScreenPicture>& pictures, std::vector<QImage>& images)
{
    images.clear();
    for (const ScreenPicture& p : pictures) {
        QFile file;
        QImageReader reader;
        // If the file cannot be opened, the reader has no device, read() gives a null image and
        // the function fails.
        if (OpenFileByName(file, p.imagePath, QIODevice::ReadOnly))
            reader.setDevice(&file);
        // The name's suffix, as a reader made from the name would take it.
        reader.setFormat(QFileInfo(FileNameToQString(p.imagePath)).suffix().toLower().toLatin1());
        // Qt counts this limit in megabytes.
        reader.setAllocationLimit(1024);
        images.push_back(reader.read());
        if (images.back().isNull()) {
            Trace("wallpaper: cannot read %s", p.imagePath.c_str());
            // Stops at the first failure; `images` then ends with the null image.
            return false;
        }
    }
    return true;
}

} // namespace lumora
