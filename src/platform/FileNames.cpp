// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileNames.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {

namespace {

// A stray byte b becomes U+DC00 + b. Bytes below 0x80 are always valid UTF-8, so only U+DC80 to
// U+DCFF occur.
constexpr char16_t kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at `p`, or 0 where there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t ValidSequence(const unsigned char* p, size_t left, char32_t* code)
{
    const unsigned char b = p[0];
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    size_t n;
    char32_t c;
    char32_t least;
    // `n` is the sequence length, `c` the lead byte's payload bits and `least` the smallest code
    // point that needs n bytes, so overlong forms can be refused: C0 80 gives c = 0, below 0x80.
    if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid.
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    // Refusing surrogates here keeps the escape range out of valid input, which is what makes the
    // round trip exact.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

// Callers pass code points up to U+10FFFF: a BMP unit, a joined surrogate pair, or U+FFFD.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

QString FileNameToQString(std::string_view bytes)
{
    QString out;
    out.reserve(qsizetype(bytes.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t code = 0;
        const size_t n = ValidSequence(p + i, bytes.size() - i, &code);
        // Only the first byte of an invalid sequence is escaped and decoding resumes at the next
        // byte: "\xE9t" gives U+DCE9 then 't'.
        if (n == 0) {
            out += QChar(char16_t(kEscapeBase + p[i]));
            ++i;
            continue;
        }
        // Code points past the BMP take two UTF-16 units, as a surrogate pair.
        if (code >= 0x10000) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(char16_t(code));
        }
        i += n;
    }
    return out;
}

std::string QStringToFileName(const QString& name)
{
    std::string out;
    out.reserve(size_t(name.size()));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        // A well-formed pair is joined back into one code point before encoding.
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, name[i + 1].unicode()));
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            out += char(u - kEscapeBase);
        } else if (QChar::isSurrogate(u)) {
            AppendUtf8(out, 0xFFFD); // a lone surrogate of no file name of ours
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

bool OpenFileByName(QFile& file, const std::string& path, QIODevice::OpenMode mode)
{
    // A mode with the write bit opens write-only, creating or truncating; any other opens
    // read-only. O_CLOEXEC keeps the descriptor out of child processes.
    const bool write = mode.testFlag(QIODevice::WriteOnly);
    const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC | O_NOCTTY;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return false;
    // If QFile cannot take the descriptor it is closed here; on success AutoCloseHandle makes
    // QFile close it.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace lumora
