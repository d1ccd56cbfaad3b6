// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The reference for the image kit's benchmark: the same decode, quarter turn
// counter-clockwise and 24-bit BMP write, done with plain TurboJPEG and
// hand-written loops.
bool TurboDecodeRotateSave(const std::string& jpegPath, const std::string& bmpPath);
