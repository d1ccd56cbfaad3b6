// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace lumora {
namespace {

constexpr std::uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJ2kSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};

struct MemoryStream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T Skip(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (count < 0) return -1;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), s->size - s->pos);
    s->pos += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL Seek(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > s->size) return OPJ_FALSE;
    s->pos = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// One sample of a component scaled to 8 bits; components may be subsampled,
// so the sample nearest to the picture position is taken.
int Sample(const opj_image_comp_t& c, int x, int y, int width, int height)
{
    const std::size_t cx = std::min<std::size_t>(c.w - 1, static_cast<std::size_t>(x) * c.w / static_cast<std::size_t>(width));
    const std::size_t cy = std::min<std::size_t>(c.h - 1, static_cast<std::size_t>(y) * c.h / static_cast<std::size_t>(height));
    std::int64_t v = c.data[cy * c.w + cx];
    if (c.sgnd) v += std::int64_t{1} << (c.prec - 1);
    const std::int64_t maxValue = (std::int64_t{1} << c.prec) - 1;
    v = std::clamp<std::int64_t>(v, 0, maxValue);
    return static_cast<int>(v * 255 / maxValue);
}

// With `reduce` levels skipped, the picture is the grid's size divided by
// 2^reduce, rounded up at both ends as the codestream's own grid is.
QImage ToQImage(const opj_image_t& img, unsigned reduce)
{
    const auto down = [reduce](std::uint32_t v) { return (std::uint64_t{v} + (std::uint64_t{1} << reduce) - 1) >> reduce; };
    const int width = static_cast<int>(down(img.x1) - down(img.x0));
    const int height = static_cast<int>(down(img.y1) - down(img.y0));
    if (width <= 0 || height <= 0) return {};
    const unsigned n = img.numcomps;
    for (unsigned i = 0; i < n; ++i) {
        const opj_image_comp_t& c = img.comps[i];
        if (c.data == nullptr || c.w == 0 || c.h == 0 || c.prec < 1 || c.prec > 31) return {};
    }
    const bool grey = n < 3;
    const bool alpha = n == 2 || n == 4;
    const bool ycc = img.color_space == OPJ_CLRSPC_SYCC && n >= 3;
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    for (int y = 0; y < height; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int r = Sample(img.comps[0], x, y, width, height), g = r, b = r;
            if (!grey) {
                g = Sample(img.comps[1], x, y, width, height);
                b = Sample(img.comps[2], x, y, width, height);
                if (ycc) {
                    const int Y = r, cb = g - 128, cr = b - 128;
                    r = std::clamp(Y + (91881 * cr >> 16), 0, 255);
                    g = std::clamp(Y - ((22554 * cb + 46802 * cr) >> 16), 0, 255);
                    b = std::clamp(Y + (116130 * cb >> 16), 0, 255);
                }
            }
            const int a = alpha ? Sample(img.comps[n - 1], x, y, width, height) : 255;
            dst[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

std::uint32_t Be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The codestream of a JP2 file is the content of its 'jp2c' box.
const std::uint8_t* FindCodestream(const std::uint8_t* data, std::size_t size, std::size_t& length)
{
    if (size >= sizeof kJ2kSignature && std::memcmp(data, kJ2kSignature, sizeof kJ2kSignature) == 0) {
        length = size;
        return data;
    }
    std::size_t pos = 0;
    while (size - pos >= 8) {
        std::uint64_t boxLength = Be32(data + pos);
        std::size_t header = 8;
        if (boxLength == 1) {
            if (size - pos < 16) return nullptr;
            boxLength = (std::uint64_t{Be32(data + pos + 8)} << 32) | Be32(data + pos + 12);
            header = 16;
        } else if (boxLength == 0) {
            boxLength = size - pos; // runs to the end of the file
        }
        if (boxLength < header || boxLength > size - pos) boxLength = size - pos;
        if (std::memcmp(data + pos + 4, "jp2c", 4) == 0) {
            length = static_cast<std::size_t>(boxLength) - header;
            return data + pos + header;
        }
        pos += static_cast<std::size_t>(boxLength);
    }
    return nullptr;
}

// Reads the picture and tile sizes from the SIZ segment before OpenJPEG sees
// them: OpenJPEG sets up every tile while reading the header, so a few
// hundred bytes claiming a million tiles cost it seconds and gigabytes.
bool PlausibleSize(const std::uint8_t* data, std::size_t size)
{
    std::size_t length = 0;
    const std::uint8_t* c = FindCodestream(data, size, length);
    if (c == nullptr || length < 4 + 38 || c[0] != 0xFF || c[1] != 0x4F || c[2] != 0xFF || c[3] != 0x51) return false;
    const std::uint8_t* siz = c + 6 + 2; // past SOC, the SIZ marker, its length and the capabilities
    const std::uint64_t xsiz = Be32(siz), ysiz = Be32(siz + 4), xo = Be32(siz + 8), yo = Be32(siz + 12);
    const std::uint64_t xt = Be32(siz + 16), yt = Be32(siz + 20), xto = Be32(siz + 24), yto = Be32(siz + 28);
    const unsigned components = (unsigned{siz[32]} << 8) | siz[33];
    if (xsiz <= xo || ysiz <= yo || xt == 0 || yt == 0 || xto > xo || yto > yo) return false;
    if (components < 1 || components > 4 || !FitsImageLimit(static_cast<std::int64_t>(xsiz - xo), static_cast<std::int64_t>(ysiz - yo)))
        return false;
    // The decoder holds every component as 32-bit samples.
    if ((xsiz - xo) * (ysiz - yo) * components * 4 > kMaxImageBytes) return false;
    // Every tile needs at least a tile-part header (SOT and SOD, 14 bytes).
    const std::uint64_t tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
    return tiles * 14 <= length;
}

// How many of the finest resolution levels can be left out for `target`: each
// halves the picture, and the codestream says how many levels it has.
unsigned ResolutionsToSkip(opj_codec_t* codec, std::int64_t width, std::int64_t height, QSize target, ScaleRule rule)
{
    if (!target.isValid() || target.isEmpty()) return 0;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (info == nullptr) return 0;
    unsigned levels = info->m_default_tile_info.tccp_info != nullptr ? info->m_default_tile_info.tccp_info[0].numresolutions : 1;
    for (unsigned i = 1; info->m_default_tile_info.tccp_info != nullptr && i < info->nbcomps; ++i)
        levels = std::min<unsigned>(levels, info->m_default_tile_info.tccp_info[i].numresolutions);
    opj_destroy_cstr_info(&info);
    std::int64_t needW = target.width(), needH = target.height();
    if (rule == ScaleRule::Fit && (width > needW || height > needH)) {
        // The fitted size: one side equals the target, the other is smaller.
        if (width * needH > height * needW)
            needH = std::max<std::int64_t>(1, height * needW / width);
        else
            needW = std::max<std::int64_t>(1, width * needH / height);
    }
    unsigned reduce = 0;
    while (reduce + 1 < levels && reduce < 5 && (width >> (reduce + 1)) >= needW && (height >> (reduce + 1)) >= needH)
        ++reduce;
    return reduce;
}

} // namespace

bool LooksLikeJpeg2000(const std::uint8_t* data, std::size_t size)
{
    return (size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0) ||
           (size >= sizeof kJ2kSignature && std::memcmp(data, kJ2kSignature, sizeof kJ2kSignature) == 0);
}

QImage DecodeJpeg2000(const std::uint8_t* data, std::size_t size, QSize target, ScaleRule rule)
{
    if (!LooksLikeJpeg2000(data, size) || !PlausibleSize(data, size)) return {};
    const bool jp2 = data[0] == 0x00;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return {};
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_error_handler(codec.get(), Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return {};

    MemoryStream memory{data, size, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!stream) return {};
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), Read);
    opj_stream_set_skip_function(stream.get(), Skip);
    opj_stream_set_seek_function(stream.get(), Seek);

    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        opj_image_destroy(raw);
        return {};
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    // The decoder holds every component as 32-bit samples, so bound the
    // header's claim before it allocates them.
    const std::int64_t width = static_cast<std::int64_t>(image->x1) - image->x0;
    const std::int64_t height = static_cast<std::int64_t>(image->y1) - image->y0;
    if (image->numcomps < 1 || image->numcomps > 4 || !FitsImageLimit(width, height)) return {};
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * image->numcomps * 4 > kMaxImageBytes) return {};
    const unsigned reduce = ResolutionsToSkip(codec.get(), width, height, target, rule);
    if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduce)) return {};
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) return {};
    return ToQImage(*image, reduce);
}

} // namespace lumora
