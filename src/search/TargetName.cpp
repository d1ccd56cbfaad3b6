// SPDX-License-Identifier: GPL-3.0-or-later
#include "TargetName.h"

#include "Folders.h"

namespace lumora {

namespace {

// A byte of the form 10xxxxxx continues a multi-byte UTF-8 sequence, so a cut just before it would
// split a character.
bool IsUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Cuts `text` to at most `maxBytes` without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Steps back while the first dropped byte continues a sequence: for "aé" (61 C3 A9) and
    // maxBytes 2, text[2] is A9, so end becomes 1 and "a" is returned.
    while (end > 0 && IsUtf8Continuation(static_cast<unsigned char>(text[end])))
        --end;
    return text.substr(0, end);
}

} // namespace

std::string MakeSafeFileName(const std::string& remoteName, size_t maxBytes)
{
    std::string name;
    name.reserve(remoteName.size());
    for (const char ch : remoteName) {
        const auto c = static_cast<unsigned char>(ch);
        name += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : ch;
    }
    if (name.empty() || name == "." || name == "..")
        name = "download";
    if (maxBytes == 0)
        return {};
    if (name.size() <= maxBytes)
        return name;

    // Keep a reasonable extension whole; shorten the stem.
    const size_t dot = name.rfind('.');
    std::string extension;
    // The extension is kept only when the dot is not the first byte, it has at most 16 bytes and
    // it leaves the stem at least one byte: a 300-byte name ending ".jpeg" at 255 keeps ".jpeg"
    // and a 250-byte stem.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16 && name.size() - dot < maxBytes)
        extension = name.substr(dot);
    const std::string stem = name.substr(0, name.size() - extension.size());
    std::string cut = CutUtf8(stem, maxBytes - extension.size());
    if (cut.empty())
        cut = "_";
    return CutUtf8(cut + extension, maxBytes);
}

std::string BuildTargetPath(const std::string& folder, int number, const std::string& remoteName)
{
    const std::string prefix = std::to_string(number) + "_";
    // The prefix comes out of the 255-byte limit: number 12 gives "12_", leaving 252 bytes for the
    // name.
    return JoinPath(folder, prefix + MakeSafeFileName(remoteName, kMaxFileNameBytes - prefix.size()));
}

} // namespace lumora
