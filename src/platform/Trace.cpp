// SPDX-License-Identifier: GPL-3.0-or-later
#include "Trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace lumora {

namespace {
std::mutex g_traceMutex;
TraceSink g_sink;
} // namespace

void TraceText(const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::lock_guard lock(g_traceMutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buf(size_t(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        text.assign(buf.data(), size_t(n));
    }
    va_end(args);
    TraceText(text);
}

void SetTraceSink(TraceSink sink)
{
    std::lock_guard lock(g_traceMutex);
    g_sink = std::move(sink);
}

} // namespace lumora
