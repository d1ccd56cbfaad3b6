// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>

class QIODevice;

namespace lumora {

// The picture turned a quarter turn counter-clockwise. 8, 24 and 32-bit
// pictures take a cache-friendly tiled copy; other depths go through Qt.
QImage RotatedLeft(const QImage& image);

// Writes `image` as a 24-bit bottom-up BMP, a row at a time, without a full
// converted copy for the formats the kit decodes into.
bool WriteBmp24(const QImage& image, QIODevice& device);

// The picture of a JPEG file written as WriteBmp24 writes DecodeJpeg's result,
// byte for byte, but a band of rows at a time: the picture is never held
// whole. False when the data is not a JPEG the kit decodes (nothing useful is
// then in `device`) or a write fails.
bool WriteJpegAsBmp24(const std::uint8_t* data, std::size_t size, QIODevice& device);

// False when a BMP's pixel data, as its header describes it, runs past the
// end of the file. Qt's reader returns such files as loaded, with whatever the
// buffer held in the missing rows.
bool BmpDataComplete(const std::uint8_t* data, std::size_t size);

} // namespace lumora
