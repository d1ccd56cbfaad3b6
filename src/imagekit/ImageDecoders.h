// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>

// The image kit's own decoders, for formats Qt does not read (or reads only in
// part). Each takes the whole file in memory and returns a null QImage for
// anything it cannot decode fully: a header out of bounds, a picture larger
// than the kit admits, or data that ends early. None of them ever returns
// uninitialised pixels.
namespace lumora {

// How a decoder that can scale while it decodes may shrink a picture for a
// target size. Fit: the picture fitted into the target with its aspect kept
// must still be covered (previews). Cover: the picture must still be at least
// the target's size in both directions, so that cropping it to the target's
// shape or stretching it over the target never enlarges it (screens).
enum class ScaleRule { Fit, Cover };

// ZSoft PCX: 1, 2 and 4-bit paletted (packed or planar), 8-bit paletted or
// grey, 24-bit planar, RLE or uncompressed.
QImage DecodePcx(const std::uint8_t* data, std::size_t size);

// BMP with RLE4 or RLE8 compression. Qt's reader leaves the pixels that the
// commands skip, and those after an early end, uninitialised.
QImage DecodeBmpRle(const std::uint8_t* data, std::size_t size);
bool IsRleBmp(const std::uint8_t* data, std::size_t size);

// Truevision TGA, all six image types (mapped, true colour, grey; plain and
// RLE), 8, 15, 16, 24 and 32 bits.
QImage DecodeTga(const std::uint8_t* data, std::size_t size);

// Sun raster: 1, 8, 24 and 32 bits, standard, RGB and byte-encoded (RLE).
QImage DecodeRas(const std::uint8_t* data, std::size_t size);

// PGX, the grey component files of JPEG-2000 test suites.
QImage DecodePgx(const std::uint8_t* data, std::size_t size);

// JPEG-2000 codestream (J2K) or JP2 file, through OpenJPEG. With a valid
// `target` whole resolution levels are skipped as far as `rule` allows.
QImage DecodeJpeg2000(const std::uint8_t* data, std::size_t size, QSize target = QSize(),
                      ScaleRule rule = ScaleRule::Fit);

// JPEG through libjpeg straight into 24-bit BGR rows, which is what BMP files
// and the rotation want, with no conversion pass. When `maxSize` is valid the
// decoder uses libjpeg's DCT scaling (1/2, 1/4, 1/8) to decode at the smallest
// scale that `rule` allows. CMYK JPEGs are converted. A file far too short for
// the picture its header claims is refused; a merely truncated one shows grey
// at the end.
QImage DecodeJpeg(const std::uint8_t* data, std::size_t size, QSize maxSize = QSize(),
                  ScaleRule rule = ScaleRule::Fit);

// The same full-size decode as DecodeJpeg, handed out in bands of at most
// `bandRows` BGR rows instead of held whole: `begin` gets the picture's size
// first, then `band` gets (rows, bytes per row, first row, row count) from the
// top down. Either returning false stops the decode, and so does a file
// DecodeJpeg refuses; the result is false then.
bool StreamJpegRows(const std::uint8_t* data, std::size_t size, unsigned bandRows,
                    const std::function<bool(unsigned width, unsigned height)>& begin,
                    const std::function<bool(const std::uint8_t*, std::size_t, unsigned, unsigned)>& band);

// True when the data begins like a JPEG-2000 codestream or JP2 file.
bool LooksLikeJpeg2000(const std::uint8_t* data, std::size_t size);

} // namespace lumora
