// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>

class QIODevice;
class QString;

// PNG through libpng itself rather than through Qt's image I/O: Qt asks every
// image-format plugin it has about a PNG before its own handler reads one,
// and so maps a score of libraries (TIFF, WebP, MNG, colour management...)
// into the process at the first picture, the start's skins and icons
// included.
namespace lumora {

// The picture as Qt's own PNG reader gives it, pixel for pixel, with no gamma
// or colour-space conversion: 1-bit pictures as Mono, other palette pictures
// as Indexed8 (with the transparency chunk in the colour table), grey ones
// as Grayscale8, the rest as RGB32 or ARGB32. 16-bit samples are rounded to
// 8 bits. Interlaced files are read whole. Null for a file that is not a
// PNG, is larger than the kit admits, or ends or breaks before its last row.
QImage DecodePng(const std::uint8_t* data, std::size_t size);

// DecodePng of a whole file, a Qt resource (":/...") included; null when it
// cannot be read. For the program's own pictures, which must not go through
// Qt's image reader.
QImage DecodePngFile(const QString& path);

// The size in a PNG's header, as libpng reads it (every chunk up to the
// pixels checked); false when `data` does not begin a valid PNG.
bool ReadPngSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// False when a chunk of the PNG says it is longer than what is left of the
// file: libpng would first allocate and clear what it claims.
bool PngChunksFit(const std::uint8_t* data, std::size_t size);

// Writes `image` as an 8-bit RGB or RGBA PNG (RGBA when it has an alpha
// channel) at zlib level `level` (0-9). False when writing fails.
bool WritePng(const QImage& image, int level, QIODevice& device);

} // namespace lumora
