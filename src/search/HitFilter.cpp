// SPDX-License-Identifier: GPL-3.0-or-later
#include "HitFilter.h"

#include <array>

namespace lumora {

namespace {

// Tested as plain substrings, so they also catch longer words that hold them.
constexpr std::array<const char*, 7> kBlockedWords = {"child", "lsm", "sex", "xxx", "porn", "fuck", "pussy"};

} // namespace

// A value outside the enumerators falls out of the switch and gives "?".
const char* HitVerdictName(HitVerdict verdict)
{
    switch (verdict) {
    case HitVerdict::Accepted: return "accepted";
    case HitVerdict::LineBreak: return "line break";
    case HitVerdict::NameTooLong: return "name too long";
    case HitVerdict::TooSmall: return "too small";
    case HitVerdict::TooLarge: return "too large";
    case HitVerdict::BlockedWord: return "blocked word";
    case HitVerdict::ExcludedWord: return "excluded word";
    }
    return "?";
}

std::string LowerCaseName(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

HitVerdict FilterHit(const std::string& name, uint32_t sizeBytes, const SearchSettings& settings,
                     const std::function<bool(const std::string&)>& acceptsName)
{
    // The tests run in this order and the first failure returns, so a name with a line break and a
    // bad size reports LineBreak.
    if (name.find_first_of("\r\n") != std::string::npos)
        return HitVerdict::LineBreak;
    // Signed arithmetic in 64 bits: negative or huge settings must not wrap.
    if (int64_t(name.size()) >= int64_t(settings.maxNameLength))
        return HitVerdict::NameTooLong;
    const int64_t size = sizeBytes;
    // Both size bounds are exclusive. With minSizeKb 40, a hit of exactly 40960 bytes is TooSmall,
    // and with maxSizeKb 1024, one of 1048576 bytes is TooLarge.
    if (size <= int64_t(settings.minSizeKb) * 1024)
        return HitVerdict::TooSmall;
    if (size >= int64_t(settings.maxSizeKb) * 1024)
        return HitVerdict::TooLarge;
    const std::string lower = LowerCaseName(name);
    // The fixed words are tested before the user's own, so a name that matches both reports
    // BlockedWord.
    for (const char* word : kBlockedWords) {
        if (lower.find(word) != std::string::npos)
            return HitVerdict::BlockedWord;
    }
    // An empty acceptsName skips the excluded-words test.
    if (acceptsName && !acceptsName(lower))
        return HitVerdict::ExcludedWord;
    return HitVerdict::Accepted;
}

} // namespace lumora
