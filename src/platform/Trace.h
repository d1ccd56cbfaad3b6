// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace lumora {

// Debug traces: one line each on stderr. A trailing CR LF in the text is
// dropped, since the line end is ours to add.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceText(const std::string& text);

// Tests capture traces instead of reading stderr. nullptr restores stderr.
using TraceSink = std::function<void(const std::string& line)>;
void SetTraceSink(TraceSink sink);

} // namespace lumora
