// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteSpan.h"
#include "ImageDecoders.h"
#include "ImageOps.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

namespace lumora {
namespace {

// The 14-byte file header and 40-byte info header together put the pixels at offset 54; the
// compression codes are values of the info header's compression field.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

void PutLe16(std::uint8_t* p, std::uint32_t v)
{
    // Little-endian, as every BMP field is stored.
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

// One row as B, G, R bytes.
void ConvertRow(const QImage& image, int y, std::uint8_t* out, const QList<QRgb>& table)
{
    const int w = image.width();
    const std::uint8_t* in = image.constScanLine(y);
    switch (image.format()) {
    case QImage::Format_BGR888:
        // BGR888 rows already hold the file's byte order.
        std::memcpy(out, in, static_cast<std::size_t>(w) * 3);
        break;
    case QImage::Format_RGB888:
        for (int x = 0; x < w; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        break;
    case QImage::Format_Indexed8:
        for (int x = 0; x < w; ++x, out += 3) {
            // An index past the colour table is written as black.
            const QRgb c = in[x] < table.size() ? table[in[x]] : 0;
            out[0] = static_cast<std::uint8_t>(qBlue(c));
            out[1] = static_cast<std::uint8_t>(qGreen(c));
            out[2] = static_cast<std::uint8_t>(qRed(c));
        }
        break;
    case QImage::Format_Grayscale8:
        // Gray copies its one value to all three channels.
        for (int x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
        break;
    default: { // RGB32 and ARGB32: the alpha is dropped
        const auto* px = reinterpret_cast<const QRgb*>(in);
        for (int x = 0; x < w; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(qBlue(px[x]));
            out[1] = static_cast<std::uint8_t>(qGreen(px[x]));
            out[2] = static_cast<std::uint8_t>(qRed(px[x]));
        }
        break;
    }
    }
}

bool RowsNeedNoCopy(QImage::Format f)
{
    // The formats ConvertRow reads directly; any other is converted before writing.
    return f == QImage::Format_BGR888 || f == QImage::Format_RGB888 || f == QImage::Format_Indexed8 ||
           f == QImage::Format_Grayscale8 || f == QImage::Format_RGB32 || f == QImage::Format_ARGB32;
}

std::size_t Bmp24Stride(std::uint32_t width)
{
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded to 16.
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

bool WriteBmp24Header(QIODevice& device, std::uint32_t w, std::uint32_t h, int dpmX, int dpmY)
{
    const std::size_t stride = Bmp24Stride(w);
    const std::uint64_t dataSize = static_cast<std::uint64_t>(stride) * h;
    const std::uint64_t fileSize = kFileHeaderSize + kInfoHeaderSize + dataSize;
    // The file-size field is 32 bits, so a picture whose file would exceed it is refused before
    // anything is written.
    if (fileSize > 0xFFFFFFFFu) return false;

    std::uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutLe32(header + 2, static_cast<std::uint32_t>(fileSize));
    // Offset of the pixels: right after both headers.
    PutLe32(header + 10, kFileHeaderSize + kInfoHeaderSize);
    std::uint8_t* info = header + kFileHeaderSize;
    PutLe32(info, kInfoHeaderSize);
    PutLe32(info + 4, w);
    PutLe32(info + 8, h); // positive: bottom-up rows
    // One plane, 24 bits a pixel, no compression.
    PutLe16(info + 12, 1);
    PutLe16(info + 14, 24);
    PutLe32(info + 16, kBiRgb);
    PutLe32(info + 20, static_cast<std::uint32_t>(dataSize));
    // 2835 is used when the image carries no resolution.
    PutLe32(info + 24, static_cast<std::uint32_t>(dpmX > 0 ? dpmX : 2835));
    PutLe32(info + 28, static_cast<std::uint32_t>(dpmY > 0 ? dpmY : 2835));
    // The header counts as written only when every byte of it went out.
    return device.write(reinterpret_cast<const char*>(header), sizeof header) == static_cast<qint64>(sizeof header);
}

} // namespace

bool WriteBmp24(const QImage& source, QIODevice& device)
{
    if (source.isNull()) return false;
    // Premultiplied and the rarer formats are converted once; the formats the
    // kit decodes into are written straight from their rows.
    const QImage image = RowsNeedNoCopy(source.format()) ? source : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return false;
    const std::uint32_t h = static_cast<std::uint32_t>(image.height());
    const std::size_t stride = Bmp24Stride(static_cast<std::uint32_t>(image.width()));
    if (!WriteBmp24Header(device, static_cast<std::uint32_t>(image.width()), h, image.dotsPerMeterX(),
                          image.dotsPerMeterY()))
        return false;

    const QList<QRgb> table = image.colorTable();
    // ConvertRow writes width * 3 bytes, so the padding at the end of each row stays zero from
    // here on.
    std::vector<std::uint8_t> row(stride, 0);
    // The file stores rows bottom-up, so the last scan line goes first.
    for (int y = static_cast<int>(h) - 1; y >= 0; --y) {
        ConvertRow(image, y, row.data(), table);
        if (device.write(reinterpret_cast<const char*>(row.data()), static_cast<qint64>(stride)) != static_cast<qint64>(stride))
            return false;
    }
    return true;
}

bool WriteJpegAsBmp24(const std::uint8_t* data, std::size_t size, QIODevice& device)
{
    // The resolution fields as a freshly decoded picture would carry them, so
    // the file is the one WriteBmp24 writes for DecodeJpeg's result.
    const QImage probe(1, 1, QImage::Format_BGR888);
    // Rows are turned over 64 at a time, so only one band is held in memory.
    constexpr unsigned kBandRows = 64;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> flipped;
    const auto begin = [&](unsigned w, unsigned h) {
        height = h;
        stride = Bmp24Stride(w);
        // The header goes out at once, before any pixels, since each band then seeks to its own
        // place.
        flipped.assign(stride * kBandRows, 0);
        return WriteBmp24Header(device, w, h, probe.dotsPerMeterX(), probe.dotsPerMeterY());
    };
    // Rows come from the top and the file holds them from the bottom, so each
    // band is turned over and written where it belongs.
    const auto band = [&](const std::uint8_t* rows, std::size_t rowBytes, unsigned first, unsigned count) {
        // The decoder's rows must already have the BMP's padded stride to be copied whole.
        if (rowBytes != stride) return false;
        for (unsigned i = 0; i < count; ++i)
            std::memcpy(flipped.data() + (count - 1 - i) * stride, rows + i * stride, stride);
        // Rows first to first + count - 1 from the top start at row height - first - count from
        // the bottom: with height 100, the band 0..63 lands at row 36 and 64..99 at row 0.
        const qint64 at = static_cast<qint64>(kFileHeaderSize + kInfoHeaderSize) +
                          static_cast<qint64>(height - first - count) * static_cast<qint64>(stride);
        const qint64 bytes = static_cast<qint64>(count) * static_cast<qint64>(stride);
        // Needs a device that can seek, since bands are written out of file order.
        return device.seek(at) && device.write(reinterpret_cast<const char*>(flipped.data()), bytes) == bytes;
    };
    return StreamJpegRows(data, size, kBandRows, begin, band);
}

bool BmpDataComplete(const std::uint8_t* data, std::size_t size)
{
    const ByteSpan in{data, size};
    // At least the file header and the first 12 bytes of the info header, enough for the core
    // header's fields.
    if (!in.Has(0, kFileHeaderSize + 12) || data[0] != 'B' || data[1] != 'M') return false;
    const std::uint64_t offset = in.Le32(10);
    const std::uint32_t infoSize = in.Le32(14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = kBiRgb, used = 0;
    std::uint64_t tableEntry = 4;
    // The 12-byte core header has 16-bit sizes and 3-byte colour table entries.
    if (infoSize == 12) { // OS/2 core header
        width = in.Le16(18);
        height = in.Le16(20);
        bits = in.Le16(24);
        tableEntry = 3;
    } else {
        // Other headers must be at least 40 bytes and all present.
        if (infoSize < kInfoHeaderSize || !in.Has(kFileHeaderSize, kInfoHeaderSize)) return false;
        width = static_cast<std::int32_t>(in.Le32(18));
        height = static_cast<std::int32_t>(in.Le32(22));
        bits = in.Le16(28);
        compression = in.Le32(30);
        used = in.Le32(46);
    }
    // A zero width or height, or more than 32 bits a pixel, is refused.
    if (width <= 0 || height == 0 || bits == 0 || bits > 32) return false;
    // A negative height marks top-down rows; only its size matters here.
    if (height < 0) height = -height;
    // The RLE kinds have their own decoder; other compressions Qt refuses.
    if (compression == kBiRle8 || compression == kBiRle4) return false;
    // Compressed kinds other than these are not measured and count as complete.
    if (compression != kBiRgb && compression != kBiBitfields && compression != kBiAlphaBitfields) return true;
    // Qt reads the colour table and masks first and does not seek backwards,
    // so the pixels start after them even when the offset field says less.
    std::uint64_t start = kFileHeaderSize + infoSize;
    // Up to 8 bits a pixel there is a colour table: 8 bits with no count given means 256 entries,
    // 1024 bytes with 4-byte entries.
    if (bits <= 8) start += tableEntry * (used != 0 ? used : (1u << bits));
    // A 40-byte header with bitfields is followed by three masks, or four for alpha bitfields.
    if (infoSize == kInfoHeaderSize && compression != kBiRgb) start += compression == kBiAlphaBitfields ? 16 : 12;
    // A larger offset field moves the start further out.
    start = std::max(start, offset);
    // Each row is padded to 32 bits: width 5 at 24 bits gives 120 bits, rounded up to 4 words, 16
    // bytes.
    const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    // Complete when every row of the image lies within the data.
    return start + rowBytes * static_cast<std::uint64_t>(height) <= size;
}

} // namespace lumora
