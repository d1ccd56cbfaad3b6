// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>
#include <string>
#include <vector>

namespace lumora::test {

// What a sample shows: four quadrants of 16x12 pixels in a 32x24 picture.
enum class Pattern {
    Colour, // red, green / blue, white
    Grey,   // the colour quadrants as grey levels
    Mono,   // black, white / white, black
    Steps,  // grey 0, 85 / 170, 255
};

struct ImageSample {
    std::string name;
    std::string path;
    int format;
    Pattern pattern;
    int tolerance; // per channel, for lossy formats
};

// Writes the samples Qt can write into `folder` and adds the committed
// fixtures of the formats it cannot; one entry per format variant.
std::vector<ImageSample> MakeImageSamples(const std::string& folder);

QImage QuadrantPicture(Pattern pattern);

// Empty when the picture shows `pattern`; otherwise what differs.
std::string CheckQuadrants(const QImage& image, Pattern pattern, int tolerance);

QByteArray ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const QByteArray& bytes);

// A PCX file in the given layout, showing the Mono pattern (1-bit) or the
// indices 0..15 in quadrants (4-bit), RLE-encoded.
QByteArray MakePcx(int bitsPerPixel, int planes);

} // namespace lumora::test
