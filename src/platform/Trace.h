// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace lumora {

// Debug traces: one line each, on stderr until SetTraceFile names a file. A
// trailing CR LF in the text is dropped, since the line end is ours to add.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceText(const std::string& text);

// Tests capture traces instead of reading stderr. nullptr restores stderr.
using TraceSink = std::function<void(const std::string& line)>;
void SetTraceSink(TraceSink sink);

// From now on traces are appended to `path` (created with mode 0600), so
// that stderr carries only warnings and errors. A file over `keepBytes` is
// renamed to `path`.old first. When the file cannot be opened, stderr says
// so once and the traces are dropped. Returns whether it opened. An empty
// path goes back to stderr.
bool SetTraceFile(const std::string& path, long keepBytes = 1 << 20);

} // namespace lumora
