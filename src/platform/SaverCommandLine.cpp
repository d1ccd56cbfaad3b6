// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaverCommandLine.h"

#include <cctype>
#include <optional>
#include <vector>

namespace lumora {

namespace {

// Splits on runs of whitespace, so leading, trailing or repeated blanks give no empty tokens; for
// example "  /p  42 " gives {"/p", "42"}. The views point into `text`, which must outlive them.
std::vector<std::string_view> SplitBlanks(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j > i)
            tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    return tokens;
}

// Like the C runtime's atoi: blanks skipped, an optional sign, then digits;
// anything else yields 0. Window ids are unsigned, so a sign gives 0 too
// rather than a wrapped id.
uint64_t LeadingDecimal(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // A number too long for 64 bits gives 0 rather than a wrapped id. The test assumes the
        // worst digit, 9, so value * 10 + digit can never pass UINT64_MAX.
        if (value > (UINT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    return negative ? 0 : value;
}

// Tokens are scanned left to right and the first form that matches wins. Nullopt means none
// matched, so the Windows-style switches get their turn.
std::optional<SaverCommand> ParseXScreenSaverForms(std::string_view commandLine, const char* xscreensaverWindow)
{
    const auto tokens = SplitBlanks(commandLine);
    for (size_t t = 0; t < tokens.size(); ++t) {
        const auto tok = tokens[t];
        if (tok == "-root" || tok == "--root") {
            uint64_t id = 0;
            // -root draws into the window from $XSCREENSAVER_WINDOW only when it parses to a
            // nonzero id; unset, unparsable or 0 falls back to a full screen window of our own.
            if (xscreensaverWindow && ParseWindowId(xscreensaverWindow, id) && id != 0)
                return SaverCommand{SaverRole::RootWindow, id};
            return SaverCommand{SaverRole::FullScreen, 0};
        }
        // The id token must exist. An invalid one, as in "-window-id abc", matches nothing, and
        // scanning goes on with the next token.
        if ((tok == "-window-id" || tok == "--window-id") && t + 1 < tokens.size()) {
            uint64_t id = 0;
            if (ParseWindowId(tokens[t + 1], id))
                return SaverCommand{SaverRole::Preview, id};
        }
    }
    return std::nullopt;
}

} // namespace

// The whole text must be digits: blanks and signs fail. "0x" alone is too short for the prefix, so
// it is read as decimal and fails at 'x'. "0x1F" gives 31. `id` is only written on success.
bool ParseWindowId(std::string_view text, uint64_t& id)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (char ch : text) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return false;
        // value * base + digit stays within UINT64_MAX exactly when value <= (UINT64_MAX - digit)
        // / base, so this test rejects only real overflow.
        if (value > (UINT64_MAX - uint64_t(digit)) / uint64_t(base))
            return false;
        value = value * uint64_t(base) + uint64_t(digit);
    }
    id = value;
    return true;
}

SaverCommand ParseSaverCommandLine(std::string_view commandLine, const char* xscreensaverWindow)
{
    // An XScreenSaver form wins even when a Windows-style switch comes before it.
    if (auto xs = ParseXScreenSaverForms(commandLine, xscreensaverWindow))
        return *xs;

    // Only ASCII letters change case, so multi-byte UTF-8 text is untouched.
    std::string copy(commandLine);
    for (char& ch : copy)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');

    // The first '/' or '-' anywhere starts the switch, and only the letter after it decides. "/S"
    // is "/s" after the lowering above.
    const auto i = copy.find_first_of("/-");
    if (i == std::string::npos)
        return {};
    // A switch character at the very end reads as 'c', which gives the changer.
    const char c = copy.size() > i + 1 ? copy[i + 1] : 'c';
    // At least two characters must follow "p". "/p 4242" reads " 4242" and gives 4242, "/p12"
    // gives 12, and "/p5" gives the changer.
    if (c == 'p' && copy.size() > i + 3)
        return SaverCommand{SaverRole::Preview, LeadingDecimal(std::string_view(copy).substr(i + 2))};
    if (c == 's')
        return SaverCommand{SaverRole::FullScreen, 0};
    return {};
}

} // namespace lumora
