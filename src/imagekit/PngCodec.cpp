// SPDX-License-Identifier: GPL-3.0-or-later
#include "PngCodec.h"

#include "ImageLimits.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumora {

namespace {

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->size - source->pos)
        png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->pos, count);
    source->pos += count;
}

// A broken ancillary chunk is not worth a line on stderr per picture.
void IgnoreWarning(png_structp, png_const_charp) {}

[[noreturn]] void Fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// libpng allocates (and clears) a buffer of the length an ancillary chunk
// claims before it reads the chunk, and only warns when the length is
// absurd: a 139-byte file claiming a 1.5 GB text chunk cost 1.5 GB and
// seconds of clearing. No buffer libpng needs is larger than the file, save
// its rows and what it inflates, which its own limit keeps under 8 MB.
constexpr std::size_t kAllocationSlack = std::size_t{8} * 1024 * 1024;

png_voidp Allocate(png_structp png, png_alloc_size_t size)
{
    const auto* source = static_cast<const Source*>(png_get_mem_ptr(png));
    if (source != nullptr && size > source->size + kAllocationSlack)
        return nullptr; // as if out of memory: the chunk is skipped or the read fails
    return std::malloc(size);
}

void Release(png_structp, png_voidp pointer)
{
    std::free(pointer);
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : source_{data, size, 0}
    {
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Fail, IgnoreWarning, &source_, Allocate,
                                        Release);
        if (png_ != nullptr)
            info_ = png_create_info_struct(png_);
        if (info_ != nullptr)
            png_set_read_fn(png_, &source_, ReadFromMemory);
    }
    ~Reader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Ok() const { return info_ != nullptr && source_.size >= 8 && png_sig_cmp(source_.data, 0, 8) == 0; }
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;

private:
    Source source_;
};

// Rows of QImage's 32-bit pixels, 0xAARRGGBB words, for reading or writing;
// without alpha the top byte is a filler (0xff when read, dropped when
// written).
void UseQImageWords(png_structp png, bool alpha)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
#else
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
#endif
}

// Sets up libpng's transformations for the pixels that Qt's reader would
// give for this picture and returns the QImage format that receives them.
QImage::Format SetUpTransforms(png_structp png, png_infop info)
{
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    if (depth == 16)
        png_set_scale_16(png); // rounds, as Qt does when it makes 8 bits of 16

    // One bit a pixel stays one bit, as a mask must.
    const bool grey = colourType == PNG_COLOR_TYPE_GRAY;
    if (depth == 1 && (colourType == PNG_COLOR_TYPE_PALETTE || grey))
        return QImage::Format_Mono;
    // Colour-keyed grey gets a table too, as in Qt: the key's entry is
    // transparent black.
    if (colourType == PNG_COLOR_TYPE_PALETTE || (grey && transparency && depth <= 8)) {
        png_set_packing(png);
        return QImage::Format_Indexed8;
    }
    if (grey && !transparency) {
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        return QImage::Format_Grayscale8;
    }
    png_set_expand(png); // the transparency chunk as alpha
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    const bool alpha = transparency || (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    UseQImageWords(png, alpha);
    return alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

// `depth` is the file's: libpng's info says 8 once the rows are unpacked.
QList<QRgb> ColourTable(png_structp png, png_infop info, int depth)
{
    QList<QRgb> table;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY) {
        const int count = 1 << depth;
        for (int i = 0; i < count; ++i) {
            const int level = i * 255 / (count - 1);
            table.append(qRgb(level, level, level));
        }
        png_color_16p key = nullptr;
        if (png_get_tRNS(png, info, nullptr, nullptr, &key) && key != nullptr && key->gray < count) {
            // Qt keeps a keyed white's colour in a 1-bit picture only.
            table[key->gray] = depth == 1 ? (table[key->gray] & 0xffffff) : 0;
        }
        return table;
    }
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
    for (int i = 0; i < count; ++i)
        table.append(qRgba(palette[i].red, palette[i].green, palette[i].blue, i < alphaCount ? alphas[i] : 0xff));
    return table;
}

// libpng leaves these by longjmp, so nothing with a destructor lives in
// them: the caller holds the picture and the row table.
bool ReadInfo(png_structp png, png_infop info, png_uint_32& width, png_uint_32& height, int& depth,
              QImage::Format& format)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    depth = png_get_bit_depth(png, info);
    if (!FitsImageLimit(width, height))
        return false;
    format = SetUpTransforms(png, info);
    png_read_update_info(png, info);
    return true;
}

bool ReadRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool ReadSize(png_structp png, png_infop info, png_uint_32& width, png_uint_32& height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    return true;
}

void WriteToDevice(png_structp png, png_bytep data, png_size_t count)
{
    auto* device = static_cast<QIODevice*>(png_get_io_ptr(png));
    if (device->write(reinterpret_cast<const char*>(data), qint64(count)) != qint64(count))
        png_error(png, "cannot write");
}

void FlushNothing(png_structp) {}

bool WriteRows(png_structp png, png_infop info, const QImage& pixels, int level, QIODevice& device)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &device, WriteToDevice, FlushNothing);
    const bool alpha = pixels.format() == QImage::Format_ARGB32;
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    UseQImageWords(png, alpha);
    for (int y = 0; y < pixels.height(); ++y)
        png_write_row(png, pixels.constScanLine(y));
    png_write_end(png, nullptr);
    return true;
}

} // namespace

QImage DecodePng(const std::uint8_t* data, std::size_t size)
{
    Reader reader(data, size);
    if (!reader.Ok())
        return {};
    png_uint_32 width = 0, height = 0;
    int depth = 0;
    QImage::Format format = QImage::Format_Invalid;
    if (!ReadInfo(reader.png_, reader.info_, width, height, depth, format))
        return {};
    QImage image(int(width), int(height), format);
    if (image.isNull() || png_get_rowbytes(reader.png_, reader.info_) > size_t(image.bytesPerLine()))
        return {};
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
        image.setColorTable(ColourTable(reader.png_, reader.info_, depth));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.scanLine(int(y));
    if (!ReadRows(reader.png_, rows.data()))
        return {};
    return image;
}

QImage DecodePngFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return DecodePng(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

bool ReadPngSize(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    Reader reader(data, size);
    png_uint_32 w = 0, h = 0;
    if (!reader.Ok() || !ReadSize(reader.png_, reader.info_, w, h) || w > 0x7fffffffu || h > 0x7fffffffu)
        return false;
    width = int(w);
    height = int(h);
    return true;
}

bool PngChunksFit(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return false;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16 |
                                   std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length > size - at - 12)
            return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return true;
}

bool WritePng(const QImage& image, int level, QIODevice& device)
{
    if (image.isNull())
        return false;
    const QImage pixels =
        image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, IgnoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && WriteRows(png, info, pixels, level, device);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return ok;
}

} // namespace lumora
