// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDecoders.h"
#include "ImageLimits.h"

#include <cctype>

namespace lumora {
namespace {

// The header is one text line: "PG", the byte order ("ML" big-endian, "LM"
// little-endian), an optional sign, the bit depth, width and height.
class HeaderText {
public:
    // Keeps a read position that only moves forward through the header bytes and never passes
    // `size`.
    HeaderText(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Skips blanks first, then matches `text` byte for byte. The position moves past the match
    // only when the whole of `text` matches. This lets the caller try "LM" and then "ML", or an
    // optional sign, at the same place.
    bool Literal(const char* text)
    {
        SkipBlanks();
        std::size_t p = pos_;
        for (; *text; ++text, ++p) {
            if (p >= size_ || data_[p] != static_cast<std::uint8_t>(*text)) return false;
        }
        pos_ = p;
        return true;
    }
    // Reads at most nine decimal digits, so the value stays below 10^9 and fits in 32 bits.
    bool Number(std::uint32_t& value)
    {
        SkipBlanks();
        value = 0;
        const std::size_t start = pos_;
        while (pos_ < size_ && std::isdigit(data_[pos_]) && pos_ - start < 9) value = value * 10 + (data_[pos_++] - '0');
        // Fails when no digit was read or when a tenth digit follows. For example, "1234567890"
        // reads 123456789, sees the digit 0 next and returns false.
        return pos_ > start && (pos_ >= size_ || !std::isdigit(data_[pos_]));
    }
    // The header ends at the first line end; the samples follow at once.
    bool EndOfLine()
    {
        while (pos_ < size_ && (data_[pos_] == ' ' || data_[pos_] == '\t' || data_[pos_] == '\r')) ++pos_;
        // Spaces, tabs and carriage returns before the newline are skipped, so a "\r\n" ending
        // also passes.
        if (pos_ >= size_ || data_[pos_] != '\n') return false;
        ++pos_;
        return true;
    }
    std::size_t Position() const { return pos_; }

private:
    // Skips only spaces and tabs, never line ends, so the header fields must all sit on the first
    // line.
    void SkipBlanks()
    {
        while (pos_ < size_ && (data_[pos_] == ' ' || data_[pos_] == '\t')) ++pos_;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace

// Returns a null image on any malformed header, out-of-range value or short sample data.
QImage DecodePgx(const std::uint8_t* data, std::size_t size)
{
    HeaderText text(data, size);
    if (!text.Literal("PG")) return {};
    bool bigEndian = true;
    if (text.Literal("LM"))
        bigEndian = false;
    else if (!text.Literal("ML"))
        return {};
    bool isSigned = false;
    if (text.Literal("-"))
        isSigned = true;
    else
        text.Literal("+");
    std::uint32_t depth = 0, width = 0, height = 0;
    if (!text.Number(depth) || !text.Number(width) || !text.Number(height) || !text.EndOfLine()) return {};
    // Keeping depth within 1..32 keeps the 64-bit shifts below in range.
    if (depth < 1 || depth > 32 || !FitsImageLimit(width, height)) return {};

    // Each sample takes a whole number of bytes. For example, depth 12 uses 2 bytes and depth 20
    // uses 4.
    const std::size_t sampleBytes = depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
    const std::size_t pos = text.Position();
    // The product is taken in 64 bits so a large width times height cannot wrap. The header parser
    // never moves past `size`, so `size - pos` cannot underflow.
    const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * sampleBytes;
    if (size - pos < needed) return {};

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_Grayscale8);
    if (image.isNull()) return {};
    const std::uint8_t* src = data + pos;
    // For signed data, half the range is added so the most negative value maps to 0. At depth 8,
    // -128 becomes 0 and 127 becomes 255.
    const std::int64_t offset = isSigned ? (std::int64_t{1} << (depth - 1)) : 0;
    const std::int64_t maxValue = (std::int64_t{1} << depth) - 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dst = image.scanLine(static_cast<int>(y));
        for (std::uint32_t x = 0; x < width; ++x, src += sampleBytes) {
            std::uint32_t raw = 0;
            for (std::size_t i = 0; i < sampleBytes; ++i) {
                // For little-endian data the bytes are taken last to first. With 2 bytes this
                // gives raw = src[1] << 8 | src[0].
                const std::size_t k = bigEndian ? i : sampleBytes - 1 - i;
                raw = (raw << 8) | src[k];
            }
            std::int64_t v;
            if (isSigned) {
                // Sign-extend from `depth` bits.
                const std::int64_t m = std::int64_t{1} << (depth - 1);
                const std::int64_t r = static_cast<std::int64_t>(raw & static_cast<std::uint32_t>(maxValue));
                // Sign-extends and then shifts by `offset`. At depth 4, raw 0xF gives r 15 and m
                // 8; (15 ^ 8) - 8 = -1, and adding 8 gives 7.
                v = ((r ^ m) - m) + offset;
            } else {
                v = static_cast<std::int64_t>(raw) & maxValue;
            }
            v = v < 0 ? 0 : (v > maxValue ? maxValue : v);
            // Scales to 8 bits with truncation. At depth 12, 4095 becomes 255 and 2048 becomes
            // 127.
            dst[x] = static_cast<std::uint8_t>(v * 255 / maxValue);
        }
    }
    return image;
}

} // namespace lumora
