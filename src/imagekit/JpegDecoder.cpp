// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace lumora {
namespace {

// A progressive JPEG may hold any number of scans, each a full pass over the
// coefficients; real files have about ten.
constexpr int kMaxScans = 1000;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg reports errors by calling error_exit, which must not return. The
// functions that call setjmp below hold only trivial locals, so the jump
// skips no destructor.
void ErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

void CountScans(j_common_ptr info)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) ErrorExit(info);
}

int ChooseScaleDenominator(const jpeg_decompress_struct& info, int maxWidth, int maxHeight, bool cover)
{
    if (maxWidth <= 0 || maxHeight <= 0) return 1;
    const long long w = info.image_width, h = info.image_height;
    if (cover) {
        // Cropped to the target's shape or stretched over it, the picture
        // must still be at least the target's size in both directions.
        for (int d : {8, 4, 2}) {
            if (w >= d * static_cast<long long>(maxWidth) && h >= d * static_cast<long long>(maxHeight)) return d;
        }
        return 1;
    }
    // The size the picture is shown at: fitted into the box, aspect kept.
    long long fitW = w, fitH = h;
    if (w > maxWidth || h > maxHeight) {
        if (w * maxHeight > h * maxWidth) {
            fitW = maxWidth;
            fitH = (h * maxWidth + w - 1) / w;
        } else {
            fitH = maxHeight;
            fitW = (w * maxHeight + h - 1) / h;
        }
    }
    for (int d : {8, 4, 2}) {
        if ((w + d - 1) / d >= fitW && (h + d - 1) / d >= fitH) return d;
    }
    return 1;
}

bool ReadHeader(jpeg_decompress_struct* info, JpegError* error, jpeg_progress_mgr* progress,
                const std::uint8_t* data, std::size_t size, int maxWidth, int maxHeight, bool cover)
{
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(info);
    info->progress = progress;
    // Beyond the bound the library fails instead of allocating.
    info->mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    // Even the most compressible scan codes each 8x8 block's DC value with at
    // least one bit, so a file this short for its picture is a fragment, and
    // decoding would only paint hundreds of megabytes of grey.
    if (static_cast<std::uint64_t>(info->image_width) * info->image_height / 512 > size) return false;
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    info->scale_num = 1;
    info->scale_denom = static_cast<unsigned>(ChooseScaleDenominator(*info, maxWidth, maxHeight, cover));
    jpeg_calc_output_dimensions(info);
    return true;
}

// Adobe writes CMYK inverted (0 is full ink) and most CMYK JPEGs come from
// Adobe; others store plain ink values.
void CmykToBgr(const std::uint8_t* in, std::uint8_t* out, unsigned width, bool inverted)
{
    for (unsigned x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned c = inverted ? in[0] : 255u - in[0], m = inverted ? in[1] : 255u - in[1];
        const unsigned y = inverted ? in[2] : 255u - in[2], k = inverted ? in[3] : 255u - in[3];
        out[0] = static_cast<std::uint8_t>(y * k / 255);
        out[1] = static_cast<std::uint8_t>(m * k / 255);
        out[2] = static_cast<std::uint8_t>(c * k / 255);
    }
}

// Where decoded rows go: `bits` with `stride` bytes a row holds the rows
// [first, first + count) of the band being decoded; `flush`, when set, takes
// each band once it is complete and the next band reuses `bits` from its top.
struct RowSink {
    std::uint8_t* bits;
    std::size_t stride;
    unsigned bandRows; // 0: `bits` holds the whole picture
    bool (*flush)(void* context, const std::uint8_t* band, unsigned first, unsigned count);
    void* context;
};

// `cmykRow` holds one row of four-byte pixels when the output is CMYK.
bool ReadPixels(jpeg_decompress_struct* info, JpegError* error, const RowSink& sink, std::uint8_t* cmykRow)
{
    if (setjmp(error->jump)) return false;
    jpeg_start_decompress(info);
    JSAMPROW rows[8];
    while (info->output_scanline < info->output_height) {
        const unsigned first = info->output_scanline;
        const unsigned base = sink.bandRows == 0 ? 0 : first / sink.bandRows * sink.bandRows;
        const unsigned bandEnd = sink.bandRows == 0 ? info->output_height : base + sink.bandRows;
        const unsigned left = (bandEnd < info->output_height ? bandEnd : info->output_height) - first;
        std::uint8_t* at = sink.bits + (first - base) * sink.stride;
        unsigned count = 1;
        if (cmykRow != nullptr) {
            rows[0] = cmykRow;
            jpeg_read_scanlines(info, rows, 1);
            CmykToBgr(cmykRow, at, info->output_width, info->saw_Adobe_marker);
        } else {
            count = left < 8 ? left : 8;
            for (unsigned i = 0; i < count; ++i) rows[i] = at + i * sink.stride;
            count = jpeg_read_scanlines(info, rows, count);
        }
        const unsigned done = first + count;
        if (sink.flush != nullptr && (done == bandEnd || done == info->output_height) &&
            !sink.flush(sink.context, sink.bits, base, done - base))
            return false;
    }
    jpeg_finish_decompress(info);
    return true;
}

// Sets up `info` for `data`; false for anything that is not a JPEG we admit.
bool BeginDecode(jpeg_decompress_struct& info, JpegError& error, jpeg_progress_mgr& progress,
                 const std::uint8_t* data, std::size_t size, QSize target, bool cover)
{
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ErrorExit;
    // Warnings such as a premature end leave grey rows, which we accept as
    // every viewer does; they need not reach stderr.
    error.manager.emit_message = Silent;
    progress = jpeg_progress_mgr{};
    progress.progress_monitor = CountScans;
    return ReadHeader(&info, &error, &progress, data, size, target.width(), target.height(), cover) &&
           FitsImageLimit(info.output_width, info.output_height);
}

} // namespace

QImage DecodeJpeg(const std::uint8_t* data, std::size_t size, QSize maxSize, ScaleRule rule)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress;
    QImage image;
    bool ok = BeginDecode(info, error, progress, data, size, maxSize, rule == ScaleRule::Cover);
    if (ok) {
        image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_BGR888);
        std::vector<std::uint8_t> cmykRow(info.out_color_space == JCS_CMYK ? std::size_t{4} * info.output_width : 0);
        const RowSink sink{image.bits(), static_cast<std::size_t>(image.bytesPerLine()), 0, nullptr, nullptr};
        ok = !image.isNull() && ReadPixels(&info, &error, sink, cmykRow.empty() ? nullptr : cmykRow.data());
    }
    jpeg_destroy_decompress(&info);
    return ok ? image : QImage();
}

bool StreamJpegRows(const std::uint8_t* data, std::size_t size, unsigned bandRows,
                    const std::function<bool(unsigned, unsigned)>& begin,
                    const std::function<bool(const std::uint8_t*, std::size_t, unsigned, unsigned)>& band)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || bandRows == 0) return false;
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress;
    bool ok = BeginDecode(info, error, progress, data, size, QSize(), false) &&
              begin(info.output_width, info.output_height);
    if (ok) {
        const std::size_t stride = (std::size_t{3} * info.output_width + 3) & ~std::size_t{3};
        std::vector<std::uint8_t> rows(stride * bandRows, 0);
        std::vector<std::uint8_t> cmykRow(info.out_color_space == JCS_CMYK ? std::size_t{4} * info.output_width : 0);
        struct Context {
            const std::function<bool(const std::uint8_t*, std::size_t, unsigned, unsigned)>* band;
            std::size_t stride;
        } context{&band, stride};
        const auto flush = [](void* c, const std::uint8_t* bits, unsigned first, unsigned count) {
            const auto* ctx = static_cast<Context*>(c);
            return (*ctx->band)(bits, ctx->stride, first, count);
        };
        const RowSink sink{rows.data(), stride, bandRows, flush, &context};
        ok = ReadPixels(&info, &error, sink, cmykRow.empty() ? nullptr : cmykRow.data());
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

} // namespace lumora
