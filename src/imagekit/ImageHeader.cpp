// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageHeader.h"

#include "FileNames.h"

#include "CImage.h"
#include "ImageDecoders.h"
#include "ImageLimits.h"
#include "PngCodec.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <cstring>

namespace lumora {

namespace {

// The code ImageHeader uses for JPEG-2000, one past the last caller format code, as in content
// detection; no caller passes it.
constexpr int kJpeg2000 = 13;

// Reads over the first bytes of a file, possibly fewer than the whole file. Each parser checks Has
// once for the bytes it needs and then reads without checks.
struct Bytes {
    const std::uint8_t* d;
    std::size_t n;

    bool Has(std::size_t offset, std::size_t count) const { return offset <= n && count <= n - offset; }
    std::uint32_t Le16(std::size_t o) const { return d[o] | d[o + 1] << 8; }
    std::uint32_t Be16(std::size_t o) const { return d[o] << 8 | d[o + 1]; }
    // Sign-extends the 32-bit field, so bytes 00 FF FF FF give -256 rather than 4294967040; the
    // BMP height relies on this.
    std::int64_t Le32(std::size_t o) const
    {
        return static_cast<std::int32_t>(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | static_cast<std::uint32_t>(d[o + 3]) << 24);
    }
    std::uint32_t Be32(std::size_t o) const
    {
        return static_cast<std::uint32_t>(d[o]) << 24 | d[o + 1] << 16 | d[o + 2] << 8 | d[o + 3];
    }
};

// Takes 64-bit sizes so that negative or oversized values from any parser (a PCX window with xmax
// below xmin, a huge RAS field) are refused here. Refusal gives a default-constructed header.
ImageHeader Make(int format, std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || !FitsImageLimit(width, height))
        return {};
    return {format, static_cast<int>(width), static_cast<int>(height)};
}

// An info size of 12 is the old core header with 16-bit sizes at 18 and 20; from 40 up the sizes
// are signed 32-bit. A negative height marks top-down rows, so -480 gives 480. Has(0, 26) covers
// both layouts.
ImageHeader Bmp(const Bytes& b)
{
    if (!b.Has(0, 26) || b.d[0] != 'B' || b.d[1] != 'M')
        return {};
    const std::int64_t infoSize = b.Le32(14);
    if (infoSize == 12)
        return Make(IMAGE_FORMAT_BMP, b.Le16(18), b.Le16(20));
    if (infoSize < 40)
        return {};
    const std::int64_t height = b.Le32(22);
    return Make(IMAGE_FORMAT_BMP, b.Le32(18), height < 0 ? -height : height);
}

// Walks the segments after SOI until a frame header names the size. Stand-alone markers (SOI, RST0
// to RST7, 0x01) carry no length; 0xC4, 0xC8 and 0xCC share the frame range but are no frame
// headers. A frame header holds length, precision, then height at +5 and width at +7. A frame
// beyond the read head gives no header.
ImageHeader Jpeg(const Bytes& b)
{
    if (!b.Has(0, 3) || b.d[0] != 0xFF || b.d[1] != 0xD8 || b.d[2] != 0xFF)
        return {};
    std::size_t pos = 2;
    while (b.Has(pos, 4)) {
        if (b.d[pos] != 0xFF)
            return {};
        const std::uint8_t marker = b.d[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        const std::size_t length = b.Be16(pos + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!b.Has(pos + 4, 5))
                return {};
            return Make(IMAGE_FORMAT_JPG, b.Be16(pos + 7), b.Be16(pos + 5));
        }
        // A length below 2 would not move pos past the marker, so the walk would never end.
        if (marker == 0xD9 || marker == 0xDA || length < 2)
            return {}; // scan data or the end before any frame header
        pos += 2 + length;
    }
    return {};
}

// Only the named handler is asked, and only for canRead and size, so no pixels are decoded. An
// unknown size (-1) fails in Make.
ImageHeader WithQt(const QByteArray& head, const char* format, int code)
{
    QByteArray copy = head;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead())
        return {};
    const QSize size = reader.size();
    return Make(code, size.width(), size.height());
}

// The directory's first entry is the picture the decoder shows. Its place
// must lie inside the file: TGA files of type 1 or 2 begin like an icon too.
ImageHeader Ico(const Bytes& b, std::int64_t fileSize)
{
    // The first directory entry sits at offset 6, which Has(0, 22) covers. A zero width or height
    // byte means 256. The data must start after all 16-byte entries: with two entries the offset
    // must be at least 38.
    if (!b.Has(0, 22) || b.d[0] != 0 || b.d[1] != 0 || (b.d[2] != 1 && b.d[2] != 2) || b.d[3] != 0)
        return {};
    const std::int64_t count = b.Le16(4);
    const std::int64_t bytes = b.Le32(14), offset = b.Le32(18);
    if (count == 0 || b.d[9] != 0 || bytes <= 0 || offset < 6 + 16 * count || offset + bytes > fileSize)
        return {};
    return Make(IMAGE_FORMAT_ICO, b.d[6] ? b.d[6] : 256, b.d[7] ? b.d[7] : 256);
}

ImageHeader Tga(const Bytes& b)
{
    if (!b.Has(0, 18))
        return {};
    const std::uint8_t mapType = b.d[1], type = b.d[2], depth = b.d[16];
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    // Colour-mapped types (1 and 9) need map type 1, the others map type 0, so type 2 with a map
    // is refused.
    if (mapType > 1 || !typeOk || !depthOk || ((type == 1 || type == 9) != (mapType == 1)))
        return {};
    return Make(IMAGE_FORMAT_TGA, b.Le16(12), b.Le16(14));
}

ImageHeader Pcx(const Bytes& b)
{
    if (!b.Has(0, 128) || b.d[0] != 0x0A || b.d[1] > 5 || b.d[2] > 1)
        return {};
    const std::uint8_t bits = b.d[3];
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
        return {};
    // The window is inclusive: xmin 0 and xmax 639 give width 640.
    const std::int64_t xmin = b.Le16(4), ymin = b.Le16(6), xmax = b.Le16(8), ymax = b.Le16(10);
    return Make(IMAGE_FORMAT_PCX, xmax - xmin + 1, ymax - ymin + 1);
}

// WBMP names two sizes and nothing else; only a file exactly as long as they
// say counts, as in the decoder.
ImageHeader Wbmp(const Bytes& b, std::int64_t fileSize)
{
    // Each size is a run of 7-bit groups, high bit set on all but the last, at most four bytes.
    // For 10 x 3 the header is 00 00 0A 03, pos ends at 4, and the file must be exactly 4 + (10 +
    // 7) / 8 * 3 = 10 bytes; fileSize, not the head, is compared.
    if (!b.Has(0, 4) || b.d[0] != 0 || b.d[1] != 0)
        return {};
    std::size_t pos = 2;
    std::uint64_t dims[2] = {0, 0};
    for (std::uint64_t& value : dims) {
        for (int i = 0;; ++i) {
            if (pos >= b.n || i == 4)
                return {};
            const std::uint8_t c = b.d[pos++];
            value = (value << 7) | (c & 0x7F);
            if ((c & 0x80) == 0)
                break;
        }
        if (value == 0 || value > 0xFFFFFF)
            return {};
    }
    if (static_cast<std::uint64_t>(fileSize) - pos != (dims[0] + 7) / 8 * dims[1])
        return {};
    return Make(IMAGE_FORMAT_WBMP, static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]));
}

// "PG ML +8 640 480" (or LM, with or without the sign).
ImageHeader Pgx(const Bytes& b)
{
    if (!b.Has(0, 3) || b.d[0] != 'P' || b.d[1] != 'G')
        return {};
    const std::string line(reinterpret_cast<const char*>(b.d), std::min<std::size_t>(b.n, 64));
    char order[3] = {};
    long long depth = 0, width = 0, height = 0;
    char sign = 0;
    // Without a sign, %c takes the first digit of the depth: "PG ML 8 640 480" then fills only
    // four fields, and the second pattern reads it.
    if (std::sscanf(line.c_str(), "PG %2s %c%lld %lld %lld", order, &sign, &depth, &width, &height) == 5
        && (sign == '+' || sign == '-'))
        return Make(IMAGE_FORMAT_PGX, width, height);
    if (std::sscanf(line.c_str(), "PG %2s %lld %lld %lld", order, &depth, &width, &height) == 4)
        return Make(IMAGE_FORMAT_PGX, width, height);
    return {};
}

ImageHeader Ras(const Bytes& b)
{
    if (!b.Has(0, 32) || b.Be32(0) != 0x59A66A95)
        return {};
    return Make(IMAGE_FORMAT_RAS, b.Be32(4), b.Be32(8));
}

ImageHeader Jpeg2000(const Bytes& b)
{
    if (!LooksLikeJpeg2000(b.d, b.n))
        return {};
    if (b.d[0] == 0xFF) { // codestream: SOC, then SIZ with the reference grid
        if (!b.Has(0, 24) || b.Be16(2) != 0xFF51)
            return {};
        // The SIZ segment follows SOC at offset 2: grid width and height at 8 and 12, offsets at
        // 16 and 20. The picture is grid minus offset, so 1000 with offset 200 gives 800; a
        // negative result is refused in Make.
        return Make(kJpeg2000, std::int64_t(b.Be32(8)) - b.Be32(16), std::int64_t(b.Be32(12)) - b.Be32(20));
    }
    // JP2: the image header box inside the header box names height, then width
    for (std::size_t pos = 0; b.Has(pos, 16); ++pos) {
        if (std::memcmp(b.d + pos, "ihdr", 4) == 0)
            return Make(kJpeg2000, b.Be32(pos + 8), b.Be32(pos + 4));
    }
    return {};
}

bool Begins(const Bytes& b, const char* magic, std::size_t length)
{
    return b.Has(0, length) && std::memcmp(b.d, magic, length) == 0;
}

} // namespace

// The order of content detection without WMF, which has no header here; the first parser giving a
// picture wins. GIF and PNM reach Qt only with their signature. fileSize serves ICO and WBMP,
// whose checks need the whole file's length.
ImageHeader ReadImageHeader(const QByteArray& head, std::int64_t fileSize)
{
    const Bytes b{reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())};
    if (ImageHeader h = Bmp(b); h.IsPicture()) return h;
    if (ImageHeader h = Jpeg(b); h.IsPicture()) return h;
    if (ImageHeader h = Ico(b, fileSize); h.IsPicture()) return h;
    if (Begins(b, "GIF87a", 6) || Begins(b, "GIF89a", 6))
        if (ImageHeader h = WithQt(head, "gif", IMAGE_FORMAT_GIF); h.IsPicture()) return h;
    if (int w = 0, h = 0; ReadPngSize(b.d, b.n, w, h))
        if (ImageHeader png = Make(IMAGE_FORMAT_PNG, w, h); png.IsPicture()) return png;
    if (ImageHeader h = Tga(b); h.IsPicture()) return h;
    if (ImageHeader h = Pcx(b); h.IsPicture()) return h;
    if (ImageHeader h = Wbmp(b, fileSize); h.IsPicture()) return h;
    if (ImageHeader h = Pgx(b); h.IsPicture()) return h;
    if (b.Has(0, 2) && b.d[0] == 'P' && b.d[1] >= '1' && b.d[1] <= '6')
        if (ImageHeader h = WithQt(head, "ppm", IMAGE_FORMAT_PNM); h.IsPicture()) return h;
    if (ImageHeader h = Ras(b); h.IsPicture()) return h;
    return Jpeg2000(b);
}

// Only the first kImageHeaderBytes are read; a short or failed read leaves fewer bytes, and the
// parsers refuse what they cannot reach.
ImageHeader ReadImageHeader(const std::string& path)
{
    QFile file;
    if (!OpenFileByName(file, path, QIODevice::ReadOnly))
        return {};
    const std::int64_t size = file.size();
    return ReadImageHeader(file.read(kImageHeaderBytes), size);
}

} // namespace lumora
