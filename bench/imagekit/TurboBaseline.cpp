// SPDX-License-Identifier: GPL-3.0-or-later
#include "TurboBaseline.h"

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Returns the whole file, or an empty vector when it cannot be opened or a read comes up short, so
// callers treat empty as failure.
std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
    return bytes;
}

// Stores v little-endian, as BMP fields require: 54 becomes the bytes 54, 0, 0, 0.
void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool WriteBmp(const std::string& path, const std::vector<unsigned char>& bgr, int w, int h)
{
    // Each BMP row is padded to a multiple of 4 bytes: w = 5 gives 15 row bytes and a stride of
    // 18.
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    unsigned char header[54] = {'B', 'M'};
    Put32(header + 2, static_cast<std::uint32_t>(54 + stride * static_cast<std::size_t>(h)));
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<std::uint32_t>(w));
    // A positive height means the rows are stored bottom-up, which is why the loop below writes
    // the last source row first.
    Put32(header + 22, static_cast<std::uint32_t>(h));
    header[26] = 1;
    header[28] = 24;
    Put32(header + 34, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(h)));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    const unsigned char pad[3] = {0, 0, 0};
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    for (int y = h - 1; ok && y >= 0; --y) {
        ok = std::fwrite(bgr.data() + static_cast<std::size_t>(y) * rowBytes, 1, rowBytes, f) == rowBytes &&
             std::fwrite(pad, 1, stride - rowBytes, f) == stride - rowBytes;
    }
    // The close result also counts, so a failed final flush reports failure.
    return std::fclose(f) == 0 && ok;
}

} // namespace

bool TurboDecodeRotateSave(const std::string& jpegPath, const std::string& bmpPath)
{
    std::vector<unsigned char> jpeg = ReadAll(jpegPath);
    if (jpeg.empty()) return false;
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace) != 0) {
        tjDestroy(handle);
        return false;
    }
    // Pitch 0 below tells TurboJPEG that rows are packed at w * 3 bytes, which matches this
    // buffer's size.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    const int rc = tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), w, 0, h, TJPF_BGR, 0);
    tjDestroy(handle);
    if (rc != 0) return false;
    // Releasing the compressed bytes before allocating the turned copy lowers peak memory.
    std::vector<unsigned char>().swap(jpeg);

    // Counter-clockwise: source (x, y) goes to row w-1-x, column y.
    std::vector<unsigned char> turned(pixels.size());
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = pixels.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x, in += 3) {
            // turned has h columns and w rows. With w = 4 and h = 3, source (0, 0) lands at row 3,
            // column 0, the bottom-left.
            unsigned char* out = turned.data() + (static_cast<std::size_t>(w - 1 - x) * h + y) * 3;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    // Freed before the write, so only one pixel buffer is held.
    std::vector<unsigned char>().swap(pixels);
    // Width and height are swapped because the picture has been turned.
    return WriteBmp(bmpPath, turned, h, w);
}
