// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QImage;
class QSize;

namespace lumora {

// Fitting a picture to a screen where no desktop does it (the X11 root):
// "cover" keeps the centred part with the screen's aspect ratio and scales it
// to the screen, so nothing is stretched and no border shows.

// The centred part, shrunk by the largest whole factor that keeps it at least
// as large as the screen, by plain averaging, as RGB32. A 12-megapixel photo
// is read once in its own pixel layout and never converted as a whole.
QImage ReduceForCover(const QImage& image, const QSize& screen);

// Draws a ReduceForCover result over the whole of `target` (RGB32); what is
// left to scale is less than a factor of two, where smooth (bilinear)
// scaling loses nothing.
void DrawCover(const QImage& reduced, QImage& target);

// Both steps: the picture as the screen shows it.
QImage ScaleToCover(const QImage& image, const QSize& screen);

} // namespace lumora
