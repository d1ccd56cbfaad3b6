// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

namespace lumora {

// What a picture's header says, read without decoding the pixels: enough to
// choose a picture by its shape or to refuse a download that is no picture
// or too small, at the cost of a few kilobytes of reading.
struct ImageHeader {
    int format = 0; // an IMAGE_FORMAT_* code; 13 for JPEG 2000; 0 when unknown
    int width = 0;
    int height = 0;

    bool IsPicture() const { return format != 0 && width > 0 && height > 0; }
    bool IsPortrait() const { return height > width; }
};

// The header of a file, found by content in the order the decoders try
// formats (the file name's extension is not trusted). Not a picture when no
// format of the kit recognises the beginning, or the size it names is zero or
// beyond what the kit decodes. `head` is the file's beginning; `fileSize` its
// whole length, which formats without a signature need.
ImageHeader ReadImageHeader(const QByteArray& head, std::int64_t fileSize);
ImageHeader ReadImageHeader(const std::string& path);

// How much of a file ReadImageHeader(path) reads at most: a JPEG's size
// follows its metadata, which cameras keep under 64 KiB.
constexpr int kImageHeaderBytes = 256 * 1024;

} // namespace lumora
