// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "wallpaper/Screens.h"

#include <optional>
#include <string>

namespace lumora::layershell {

// The lines between LayerShellWallpaper and its helper process, one request
// or answer per line, fields split by tabs (neither output names nor the
// paths we write hold tabs or line ends; requests that would are refused
// before they are sent).
//
// Requests, on the helper's stdin:
//   SHOW<TAB>path            every output shows the picture in `path`
//   SCREEN<TAB>name<TAB>path the output `name` shows `path` until the next SHOW
//   OUTPUTS                  list the outputs
// Answers, on its stdout:
//   READY                    once, when the helper holds a surface per output
//   OK<TAB>count             the picture is on `count` outputs
//   OUTPUT<TAB>name<TAB>x<TAB>y<TAB>width<TAB>height<TAB>scale   one per output,
//   END                      after the last OUTPUT line
//   ERR<TAB>text             the request failed; `text` says why
// End of stdin ends the helper, which takes its surfaces with it.

struct Request {
    enum class Kind { Show, Screen, Outputs };
    Kind kind = Kind::Show;
    std::string output;
    std::string path;
    bool operator==(const Request&) const = default;
};

// Nothing when the line is no request.
std::optional<Request> ParseRequest(const std::string& line);

// The request as one line with its '\n'; empty when a field holds a tab or a
// line end, or a path is empty.
std::string FormatRequest(const Request& request);

std::string FormatOutputLine(const MonitorInfo& monitor);
std::optional<MonitorInfo> ParseOutputLine(const std::string& line);

// "OK<TAB>n": the count, or -1 for any other line.
int ParseOkCount(const std::string& line);

} // namespace lumora::layershell
