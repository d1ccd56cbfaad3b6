// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Screens.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

namespace lumora {

// The smallest rectangle holding every monitor, in desktop pixels; empty
// for no monitors.
QRect LayoutBounds(const std::vector<MonitorInfo>& monitors);

// Draws each monitor's picture, cover-scaled to the monitor's own pixel size,
// into its region of `canvas`, whose top-left pixel is the desktop point
// `origin`. What no monitor covers is black; a region that reaches past the
// canvas is cut at its edge, so a layout that changed since it was read
// never draws off the canvas. A null picture leaves its region black.
// `canvas` must be RGB32.
void DrawLayout(QImage& canvas, const QPoint& origin, const std::vector<MonitorInfo>& monitors,
    const std::vector<QImage>& pictures);

// A canvas of the layout's bounding box with DrawLayout's result: what a
// desktop that spans one picture over all its monitors shows right.
QImage ComposeLayout(const std::vector<MonitorInfo>& monitors, const std::vector<QImage>& pictures);

// One picture across all screens: `picture` cover-scaled over the layout's
// bounding box, and each monitor's part of it at the monitor's pixel size,
// in the order of `monitors`.
// Reads each picture's file, which the caller wrote at its monitor's size;
// false (and a trace) when one cannot be read.
bool ReadScreenImages(const std::vector<ScreenPicture>& pictures, std::vector<QImage>& images);

std::vector<QImage> SplitAcrossLayout(const std::vector<MonitorInfo>& monitors, const QImage& picture);

} // namespace lumora
