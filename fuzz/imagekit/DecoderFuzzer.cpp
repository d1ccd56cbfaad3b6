// SPDX-License-Identifier: GPL-3.0-or-later
// Built once per decoder, and once for the whole detection path; the
// LUMORA_FUZZ_<NAME> definition picks which.
#include "ImageDecoders.h"
#include "ImageDetection.h"
#include "ImageOps.h"
#include "PngCodec.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

namespace {

QImage Decode(const std::uint8_t* data, std::size_t size)
{
#if defined(LUMORA_FUZZ_PCX)
    return lumora::DecodePcx(data, size);
#elif defined(LUMORA_FUZZ_TGA)
    return lumora::DecodeTga(data, size);
#elif defined(LUMORA_FUZZ_RAS)
    return lumora::DecodeRas(data, size);
#elif defined(LUMORA_FUZZ_PGX)
    return lumora::DecodePgx(data, size);
#elif defined(LUMORA_FUZZ_BMPRLE)
    return lumora::DecodeBmpRle(data, size);
#elif defined(LUMORA_FUZZ_JPEG)
    // Every third input is also written as a bitmap straight from the
    // decoder, a band of rows at a time.
    if (size % 3 == 0) {
        QByteArray bmp;
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        lumora::WriteJpegAsBmp24(data, size, buffer);
    }
    return lumora::DecodeJpeg(data, size, size % 2 ? QSize(64, 64) : QSize(),
                              size % 4 < 2 ? lumora::ScaleRule::Fit : lumora::ScaleRule::Cover);
#elif defined(LUMORA_FUZZ_JP2)
    return lumora::DecodeJpeg2000(data, size, size % 2 ? QSize(8, 8) : QSize(),
                                  size % 4 < 2 ? lumora::ScaleRule::Fit : lumora::ScaleRule::Cover);
#elif defined(LUMORA_FUZZ_PNG)
    int width = 0, height = 0;
    lumora::ReadPngSize(data, size, width, height);
    return lumora::DecodePng(data, size);
#elif defined(LUMORA_FUZZ_ANY)
    // The whole load path, Qt's gated readers included: the first byte picks
    // the format hint, so wrong hints and detection both get exercised.
    if (size == 0) return {};
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    return lumora::DecodeImage(bytes, data[0] % 14, data[0] & 0x80 ? QSize(48, 48) : QSize(),
                               data[0] & 0x40 ? lumora::ScaleRule::Cover : lumora::ScaleRule::Fit);
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QImage image = Decode(data, size);
    // Small results also go through what the program does next with a
    // picture, so a decoder's odd output (palettes, formats) is exercised.
    if (!image.isNull() && static_cast<qint64>(image.width()) * image.height() <= 256 * 256) {
        const QImage turned = lumora::RotatedLeft(image);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        lumora::WriteBmp24(turned, buffer);
    }
    return 0;
}
