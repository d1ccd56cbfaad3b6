// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include "ImageDecoders.h"

namespace lumora {

// Decodes a whole image file held in memory. Codes 1 to 12 are tried first;
// then, or for any other code, the format is detected from the content in
// the order BMP, JPEG, ICO, GIF, PNG, TGA, PCX, WBMP, WMF, PGX, PNM, RAS and
// JPEG-2000. A valid `box` with ScaleRule::Fit decodes a preview of at most
// that size, aspect kept. With ScaleRule::Cover, JPEG and JPEG-2000 decode at
// the smallest scale that still covers `box` (see ScaleRule) and every other
// format whole: the caller crops or stretches the result itself. Returns a
// null image when nothing decodes.
QImage DecodeImage(const QByteArray& bytes, int format, QSize box = QSize(), ScaleRule rule = ScaleRule::Fit);

} // namespace lumora
