// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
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

int ChooseScaleDenominator(const jpeg_decompress_struct& info, int maxWidth, int maxHeight)
{
    if (maxWidth <= 0 || maxHeight <= 0) return 1;
    const long long w = info.image_width, h = info.image_height;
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
                const std::uint8_t* data, std::size_t size, int maxWidth, int maxHeight)
{
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(info);
    info->progress = progress;
    // Beyond the bound the library fails instead of allocating.
    info->mem->max_memory_to_use = static_cast<long>(kMaxImageBytes);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    // CMYK needs Adobe's inversion rules; Qt's reader knows them.
    if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) return false;
    info->out_color_space = JCS_EXT_BGR;
    info->scale_num = 1;
    info->scale_denom = static_cast<unsigned>(ChooseScaleDenominator(*info, maxWidth, maxHeight));
    jpeg_calc_output_dimensions(info);
    return true;
}

bool ReadPixels(jpeg_decompress_struct* info, JpegError* error, std::uint8_t* bits, std::size_t stride)
{
    if (setjmp(error->jump)) return false;
    jpeg_start_decompress(info);
    JSAMPROW rows[8];
    while (info->output_scanline < info->output_height) {
        const unsigned first = info->output_scanline;
        const unsigned count = info->output_height - first < 8 ? info->output_height - first : 8;
        for (unsigned i = 0; i < count; ++i) rows[i] = bits + (first + i) * stride;
        jpeg_read_scanlines(info, rows, count);
    }
    jpeg_finish_decompress(info);
    return true;
}

} // namespace

QImage DecodeJpeg(const std::uint8_t* data, std::size_t size, QSize maxSize)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = ErrorExit;
    // Warnings such as a premature end leave grey rows, which we accept as
    // every viewer does; they need not reach stderr.
    error.manager.emit_message = Silent;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = CountScans;

    QImage image;
    bool ok = ReadHeader(&info, &error, &progress, data, size, maxSize.width(), maxSize.height());
    if (ok && FitsImageLimit(info.output_width, info.output_height)) {
        image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_BGR888);
        ok = !image.isNull() && ReadPixels(&info, &error, image.bits(), static_cast<std::size_t>(image.bytesPerLine()));
    } else {
        ok = false;
    }
    jpeg_destroy_decompress(&info);
    return ok ? image : QImage();
}

} // namespace lumora
