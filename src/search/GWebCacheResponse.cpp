// SPDX-License-Identifier: GPL-3.0-or-later
#include "GWebCacheResponse.h"

#include <charconv>
#include <strings.h>

namespace lumora {

namespace {

// Splits at CR, LF or CR LF, with the pair counting as one break. Empty lines between breaks are
// kept, and a last line without a break is kept only when non-empty, so "a\r\nb\n\nc" gives "a",
// "b", "", "c".
std::vector<std::string> SplitLines(const std::string& body)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return fields;
        start = bar + 1;
    }
}

bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t& value)
{
    // from_chars must consume the whole text, so a sign, a space or a trailing letter fails, as
    // does any value above limit.
    if (text.empty() || text.size() > 10)
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value <= limit;
}

bool HasPrefixNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

} // namespace

bool ParseHostPort(const std::string& text, GWebCacheHost& host)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string address = text.substr(0, colon);
    uint64_t port = 0;
    if (!ParseUnsigned(text.substr(colon + 1), 65535, port) || port == 0)
        return false;

    // Written back without leading zeros: the host cache reads addresses
    // with inet_addr, which takes "010" for octal 8.
    std::string canonical;
    size_t start = 0;
    for (int octet = 0; octet < 4; ++octet) {
        const size_t dot = address.find('.', start);
        // Each of the first three octets must be followed by a dot and the fourth must not, so
        // "1.2.3" and "1.2.3.4.5" both fail.
        if ((octet < 3) != (dot != std::string::npos))
            return false;
        const std::string part = address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        uint64_t value = 0;
        if (part.size() > 3 || !ParseUnsigned(part, 255, value))
            return false;
        canonical += (octet ? "." : "") + std::to_string(value);
        start = dot + 1;
    }
    if (canonical == "0.0.0.0" || canonical == "255.255.255.255")
        return false;
    host.address = canonical;
    host.port = static_cast<uint16_t>(port);
    host.ageSeconds = 0;
    return true;
}

GWebCacheResult ParseGWebCacheResponse(const std::string& body)
{
    GWebCacheResult result;
    bool understood = false;
    for (const std::string& raw : SplitLines(body)) {
        const std::string line = Trim(raw);
        if (line.empty())
            continue;
        // An ERROR line anywhere ends the reading and discards hosts already taken.
        if (HasPrefixNoCase(line, "ERROR")) {
            result.answer = GWebCacheAnswer::Error;
            result.hosts.clear();
            return result;
        }
        const std::vector<std::string> fields = SplitFields(line);
        // kind stays empty unless the line holds a '|', so fields[1] exists whenever kind is H,
        // and a bare "ip:port" line falls to the last branch.
        const std::string kind = fields.size() > 1 ? fields[0] : std::string();
        GWebCacheHost host;
        if (kind == "H" || kind == "h") {
            if (!ParseHostPort(Trim(fields[1]), host))
                continue;
            uint64_t age = 0;
            // A missing or unreadable age keeps the host, with age 0.
            if (fields.size() > 2 && ParseUnsigned(Trim(fields[2]), 0xFFFFFFFFu, age))
                host.ageSeconds = int64_t(age);
        } else if (kind == "I" || kind == "i" || kind == "U" || kind == "u") {
            understood = true;
            continue;
        } else if (fields.size() != 1 || !ParseHostPort(line, host)) {
            continue;
        }
        understood = true;
        // Hosts past kMaxHostsPerAnswer are dropped, but their lines still count as understood.
        if (result.hosts.size() < kMaxHostsPerAnswer)
            result.hosts.push_back(host);
    }
    if (!result.hosts.empty())
        result.answer = GWebCacheAnswer::Hosts;
    else
        result.answer = understood ? GWebCacheAnswer::NoHosts : GWebCacheAnswer::Garbage;
    return result;
}

} // namespace lumora
