// SPDX-License-Identifier: GPL-3.0-or-later
#include "KConfigFile.h"

#include <cstdio>
#include <vector>

namespace lumora {

namespace {

// Lines with their own line ends, so that joining them gives the file back.
std::vector<std::string> SplitLines(const std::string& text)
{
    // An empty text gives no lines, and only the last line can lack its '\n'; no element is ever
    // empty.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

std::string Trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool IsHeader(const std::string& line)
{
    // Any line whose first non-blank character is '[' counts as a group header, whatever follows.
    const std::string t = Trimmed(line);
    return !t.empty() && t.front() == '[';
}

bool IsEntry(const std::string& line)
{
    const std::string t = Trimmed(line);
    // A line counts as an entry only when it is not a '#' comment or header and has '='; blank and
    // other lines are skipped.
    return !t.empty() && t.front() != '#' && t.front() != '[' && t.find('=') != std::string::npos;
}

// The key of an entry line without its locale or flags ("Image[$e]").
std::string KeyOf(const std::string& line)
{
    // E.g. "  Image[$e] = x" gives "Image".
    const std::string t = Trimmed(line);
    std::string key = Trimmed(t.substr(0, t.find('=')));
    const size_t bracket = key.find('[');
    return bracket == std::string::npos ? key : Trimmed(key.substr(0, bracket));
}

bool IsPlainKey(const std::string& line)
{
    const std::string t = Trimmed(line);
    const std::string key = Trimmed(t.substr(0, t.find('=')));
    // A localised entry (Image[de]) is another entry; flags ([$e]) are not.
    const size_t bracket = key.find('[');
    // "Image" and "Image[$e]" are plain; "Image[de]" is not.
    return bracket == std::string::npos || key.compare(bracket, 2, "[$") == 0;
}

struct Range {
    size_t header = 0;
    size_t end = 0; // one past the group's last line
    bool found = false;
};

// `end` is the next header after the first match, or the file's end; a later repeat of the same
// header is not part of the range.
Range FindGroup(const std::vector<std::string>& lines, const std::string& group)
{
    Range r;
    const std::string header = "[" + group + "]";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsHeader(lines[i]))
            continue;
        if (r.found) {
            r.end = i;
            return r;
        }
        if (Trimmed(lines[i]) == header) {
            r.header = i;
            r.found = true;
        }
    }
    r.end = lines.size();
    return r;
}

size_t FindKey(const std::vector<std::string>& lines, const Range& r, const std::string& key)
{
    // Only the first plain entry of the key within the group is found.
    for (size_t i = r.header + 1; i < r.end; ++i)
        if (IsEntry(lines[i]) && KeyOf(lines[i]) == key && IsPlainKey(lines[i]))
            return i;
    return std::string::npos;
}

} // namespace

bool ReadKConfigEntry(const std::string& text, const std::string& group, const std::string& key,
    std::string* rawValue)
{
    const std::vector<std::string> lines = SplitLines(text);
    const Range r = FindGroup(lines, group);
    if (!r.found)
        return false;
    const size_t at = FindKey(lines, r, key);
    if (at == std::string::npos)
        return false;
    std::string line = lines[at];
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    *rawValue = line.substr(line.find('=') + 1);
    return true;
}

std::string WriteKConfigEntry(const std::string& text, const std::string& group, const std::string& key,
    const std::string& rawValue)
{
    std::vector<std::string> lines = SplitLines(text);
    const std::string entry = key + "=" + rawValue + "\n";
    const Range r = FindGroup(lines, group);
    if (!r.found) {
        // Adds a missing final line end, then a blank separator line; an empty text becomes just
        // "[group]\nkey=value\n".
        if (!lines.empty() && lines.back().back() != '\n')
            lines.back() += '\n';
        if (!lines.empty())
            lines.push_back("\n");
        lines.push_back("[" + group + "]\n");
        lines.push_back(entry);
        return Join(lines);
    }
    const size_t at = FindKey(lines, r, key);
    if (at != std::string::npos) {
        // The whole line is replaced, so spacing or flags such as [$e] on the old entry are
        // dropped.
        lines[at] = entry;
        return Join(lines);
    }
    // Inserts after the group's last non-blank line, so blank lines before the next header stay in
    // place; an empty group puts it right after the header.
    size_t last = r.header;
    for (size_t i = r.header + 1; i < r.end; ++i)
        if (!Trimmed(lines[i]).empty())
            last = i;
    if (lines[last].back() != '\n')
        lines[last] += '\n';
    lines.insert(lines.begin() + long(last + 1), entry);
    return Join(lines);
}

std::string RemoveKConfigEntry(const std::string& text, const std::string& group, const std::string& key)
{
    std::vector<std::string> lines = SplitLines(text);
    const Range r = FindGroup(lines, group);
    if (!r.found)
        return text;
    const size_t at = FindKey(lines, r, key);
    if (at == std::string::npos)
        return text;
    lines.erase(lines.begin() + long(at));
    // After the erase the group ends one line earlier.
    const size_t end = r.end - 1;
    bool anyEntry = false;
    for (size_t i = r.header + 1; i < end; ++i)
        anyEntry = anyEntry || IsEntry(lines[i]);
    // A group left with only comments or blanks is removed with them, along with one blank line
    // just above its header.
    if (!anyEntry) {
        size_t from = r.header;
        if (from > 0 && Trimmed(lines[from - 1]).empty())
            --from;
        lines.erase(lines.begin() + long(from), lines.begin() + long(end));
    }
    return Join(lines);
}

// Backslash and control characters are escaped and a space only at either end becomes \s: " a b "
// gives "\sa b\s". Bytes of 127 and above pass unchanged.
std::string EscapeKConfigValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == ' ' && (i == 0 || i + 1 == value.size())) {
            out += "\\s";
        } else if (c < 32) {
            // Five bytes hold a four-character escape such as \x1f plus the terminating null.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace lumora
