// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

namespace lumora {

// The program-wide network log that the "Search settings" page shows. Every
// thread may append; appends and the read-and-empty step of GetLog never
// interleave.

// Appends the text unchanged; no line end is added. Once the log holds more
// than kNetworkLogLimit characters, nothing more is kept until it is read.
void AppendLog(const std::string& text);

// A copy of the log. A log that has grown past kNetworkLogLimit characters is
// emptied first, so that reading returns an empty text and the log starts
// again.
std::string GetLog();

constexpr size_t kNetworkLogLimit = 32000;

// How many characters the log holds now, without reading it.
size_t NetworkLogSize();

} // namespace lumora
