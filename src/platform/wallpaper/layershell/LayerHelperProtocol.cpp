// SPDX-License-Identifier: GPL-3.0-or-later
#include "LayerHelperProtocol.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lumora::layershell {

namespace {

// Each tab ends a field, so adjacent tabs give empty fields, "a\t" gives {"a", ""} and an empty
// line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool Clean(const std::string& field)
{
    // Newlines are refused too: one in a field would split a request into two lines.
    return field.find_first_of("\t\n\r") == std::string::npos;
}

bool ToInt(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    // from_chars refuses leading spaces and '+', and an overflowing number fails with
    // result_out_of_range; p == end refuses trailing characters.
    return ec == std::errc() && p == end && !text.empty();
}

} // namespace

std::optional<Request> ParseRequest(const std::string& line)
{
    const std::vector<std::string> f = SplitTabs(line);
    // Lines come without their line end: "OUTPUTS\n" is one field that matches nothing.
    if (f.size() == 1 && f[0] == "OUTPUTS")
        return Request{Request::Kind::Outputs, {}, {}};
    if (f.size() == 2 && f[0] == "SHOW" && !f[1].empty())
        return Request{Request::Kind::Show, {}, f[1]};
    if (f.size() == 3 && f[0] == "SCREEN" && !f[1].empty() && !f[2].empty())
        return Request{Request::Kind::Screen, f[1], f[2]};
    return std::nullopt;
}

std::string FormatRequest(const Request& request)
{
    // Checked for every kind, so even OUTPUTS is refused if its unused fields hold a tab or line
    // end.
    if (!Clean(request.output) || !Clean(request.path))
        return {};
    switch (request.kind) {
    case Request::Kind::Outputs:
        return "OUTPUTS\n";
    case Request::Kind::Show:
        return request.path.empty() ? std::string() : "SHOW\t" + request.path + "\n";
    case Request::Kind::Screen:
        if (request.path.empty() || request.output.empty())
            return {};
        return "SCREEN\t" + request.output + "\t" + request.path + "\n";
    }
    // Reached only by a value outside the enum.
    return {};
}

std::string FormatOutputLine(const MonitorInfo& m)
{
    char scale[32];
    // %g gives the shortest form up to six significant digits: 2.0 becomes "2", 1.5 stays "1.5".
    std::snprintf(scale, sizeof scale, "%g", m.scale);
    return "OUTPUT\t" + m.name + "\t" + std::to_string(m.x) + "\t" + std::to_string(m.y) + "\t" +
           std::to_string(m.width) + "\t" + std::to_string(m.height) + "\t" + scale + "\n";
}

std::optional<MonitorInfo> ParseOutputLine(const std::string& line)
{
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 7 || f[0] != "OUTPUT" || f[1].empty())
        return std::nullopt;
    MonitorInfo m;
    m.name = f[1];
    // x and y may be negative; width and height must be positive.
    if (!ToInt(f[2], m.x) || !ToInt(f[3], m.y) || !ToInt(f[4], m.width) || !ToInt(f[5], m.height) ||
        m.width <= 0 || m.height <= 0)
        return std::nullopt;
    char* end = nullptr;
    m.scale = std::strtod(f[6].c_str(), &end);
    // The whole field must be a number; !(scale > 0) also refuses NaN, which a <= 0 test would let
    // through.
    if (f[6].empty() || *end != '\0' || !(m.scale > 0))
        return std::nullopt;
    return m;
}

int ParseOkCount(const std::string& line)
{
    const std::vector<std::string> f = SplitTabs(line);
    int count = -1;
    // "OK\t-1" is refused, so -1 always means the line was no OK answer.
    if (f.size() != 2 || f[0] != "OK" || !ToInt(f[1], count) || count < 0)
        return -1;
    return count;
}

} // namespace lumora::layershell
