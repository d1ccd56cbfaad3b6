// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDetection.h"

#include "CImage.h"
#include "ImageDecoders.h"
#include "ImageLimits.h"
#include "ImageOps.h"
#include "PngCodec.h"

#include <QBuffer>
#include <QImageReader>
#include <cstring>

namespace {

// Not a format code callers pass: JPEG-2000 files are found by content only.
constexpr int kJpeg2000 = 13;

// The order in which content detection tries the formats. The strict
// signatures come first; TGA and WBMP have none to speak of.
constexpr int kDetectionOrder[] = {
    IMAGE_FORMAT_BMP, IMAGE_FORMAT_JPG, IMAGE_FORMAT_ICO,  IMAGE_FORMAT_GIF, IMAGE_FORMAT_PNG,
    IMAGE_FORMAT_TGA, IMAGE_FORMAT_PCX, IMAGE_FORMAT_WBMP, IMAGE_FORMAT_WMF, IMAGE_FORMAT_PGX,
    IMAGE_FORMAT_PNM, IMAGE_FORMAT_RAS, kJpeg2000,
};

void SetAllocationLimit()
{
    // Qt's default (128 MB) rejects ordinary 8000x6000 photos; the kit's own
    // bound admits them and still stops image bombs before they allocate.
    static const bool done = [] {
        QImageReader::setAllocationLimit(lumora::kAllocationLimitMb);
        return true;
    }();
    (void)done;
}

QSize FitInto(QSize size, QSize box)
{
    if (!box.isValid() || (size.width() <= box.width() && size.height() <= box.height())) return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage Scaled(QImage image, QSize box)
{
    const QSize fit = FitInto(image.size(), box);
    if (image.isNull() || fit == image.size()) return image;
    return image.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Qt's readers are asked only through the handler for `format`, and only after
// it says it can read the data: with a wrong hint Qt does not fall back by
// itself, and some handlers (WBMP) accept almost anything when not asked.
QImage ReadWithQt(const QByteArray& bytes, const char* format, QSize box)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead()) return {};
    // A scaled read streams the rows and so passes Qt's allocation check; the
    // kit's own bound still keeps a preview from decoding a bomb's gigabytes.
    const QSize size = reader.size();
    if (size.isValid() && !lumora::FitsImageLimit(size.width(), size.height())) return {};
    if (box.isValid() && size.isValid() && FitInto(size, box) != size) reader.setScaledSize(FitInto(size, box));
    QImage image;
    if (!reader.read(&image)) return {};
    return Scaled(std::move(image), box);
}

// WBMP has no signature: a zero type byte and two sizes. Qt's handler takes
// many other files for one, so the file must be exactly as long as the header
// says before Qt sees it.
bool WbmpLengthMatches(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || data[0] != 0 || data[1] != 0) return false;
    std::size_t pos = 2;
    std::uint64_t dims[2] = {0, 0};
    for (std::uint64_t& value : dims) {
        for (int i = 0;; ++i) {
            if (pos >= size || i == 4) return false;
            const std::uint8_t b = data[pos++];
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        if (value == 0) return false;
    }
    return size - pos == (dims[0] + 7) / 8 * dims[1];
}

// Qt's handlers are shown only data that begins like their format. Some do
// more than peek in canRead(): the GIF handler decodes whatever it is given,
// so garbage with a large "screen" would cost a big allocation first.
bool BeginsLike(int format, const std::uint8_t* d, std::size_t size)
{
    switch (format) {
    case IMAGE_FORMAT_GIF:
        return size >= 6 && std::memcmp(d, "GIF8", 4) == 0 && (d[4] == '7' || d[4] == '9') && d[5] == 'a';
    case IMAGE_FORMAT_PNG:
        return size >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0;
    case IMAGE_FORMAT_ICO: // reserved 0, type 1 (icon) or 2 (cursor), at least one entry
        return size >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0 && (d[4] | d[5]) != 0;
    case IMAGE_FORMAT_PNM:
        return size >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6';
    default:
        return true;
    }
}

QImage DecodeAs(int format, const QByteArray& bytes, QSize box, lumora::ScaleRule rule)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto size = static_cast<std::size_t>(bytes.size());
    if (!BeginsLike(format, data, size)) return {};
    if (rule == lumora::ScaleRule::Cover) {
        // Only the decoders that scale as they decode do anything for a
        // cover target; the rest decode whole, as for a plain load.
        if (format == IMAGE_FORMAT_JPG) return lumora::DecodeJpeg(data, size, box, rule);
        if (format == kJpeg2000) return lumora::DecodeJpeg2000(data, size, box, rule);
        box = QSize();
    }
    switch (format) {
    case IMAGE_FORMAT_BMP:
        if (lumora::IsRleBmp(data, size)) return Scaled(lumora::DecodeBmpRle(data, size), box);
        return lumora::BmpDataComplete(data, size) ? ReadWithQt(bytes, "bmp", box) : QImage();
    case IMAGE_FORMAT_JPG:
        return Scaled(lumora::DecodeJpeg(data, size, box), box);
    case IMAGE_FORMAT_ICO:
        return ReadWithQt(bytes, "ico", box);
    case IMAGE_FORMAT_GIF:
        return ReadWithQt(bytes, "gif", box);
    case IMAGE_FORMAT_PNG: {
        // Qt's reader shrinks a PNG row by row while it decodes; a picture
        // shown at its own size is read by libpng alone. Qt's reader would
        // allocate whatever a lying chunk claims, so those are refused first.
        int width = 0, height = 0;
        if (box.isValid() && lumora::ReadPngSize(data, size, width, height)
            && FitInto(QSize(width, height), box) != QSize(width, height))
            return lumora::PngChunksFit(data, size) ? ReadWithQt(bytes, "png", box) : QImage();
        return lumora::DecodePng(data, size);
    }
    case IMAGE_FORMAT_TGA:
        return Scaled(lumora::DecodeTga(data, size), box);
    case IMAGE_FORMAT_PCX:
        return Scaled(lumora::DecodePcx(data, size), box);
    case IMAGE_FORMAT_WBMP:
        return WbmpLengthMatches(data, size) ? ReadWithQt(bytes, "wbmp", box) : QImage();
    case IMAGE_FORMAT_PGX:
        return Scaled(lumora::DecodePgx(data, size), box);
    case IMAGE_FORMAT_PNM:
        return ReadWithQt(bytes, "ppm", box);
    case IMAGE_FORMAT_RAS:
        return Scaled(lumora::DecodeRas(data, size), box);
    case kJpeg2000:
        return Scaled(lumora::DecodeJpeg2000(data, size, box), box);
    default: // WMF/EMF has no decoder
        return {};
    }
}

} // namespace

namespace lumora {

QImage DecodeImage(const QByteArray& bytes, int format, QSize box, ScaleRule rule)
{
    SetAllocationLimit();
    const bool hinted = format >= IMAGE_FORMAT_BMP && format <= IMAGE_FORMAT_RAS;
    if (hinted) {
        QImage image = DecodeAs(format, bytes, box, rule);
        if (!image.isNull()) return image;
    }
    for (int candidate : kDetectionOrder) {
        if (hinted && candidate == format) continue;
        QImage image = DecodeAs(candidate, bytes, box, rule);
        if (!image.isNull()) return image;
    }
    return {};
}

} // namespace lumora
