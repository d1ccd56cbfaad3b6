// SPDX-License-Identifier: GPL-3.0-or-later
#include "Trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumora {

namespace {
// One mutex guards the sink and g_fd together, so no line is written to a descriptor that
// SetTraceFile is closing.
std::mutex g_traceMutex;
TraceSink g_sink;
// -1: stderr; -2: a file was asked for and cannot be written.
int g_fd = -1;
} // namespace

void TraceText(const std::string& text)
{
    std::string line = text;
    // Every trailing CR and LF goes, so "a\r\n\n" becomes "a" and exactly one newline is added.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::lock_guard lock(g_traceMutex);
    // A sink, when set, takes every line before the file or stderr.
    if (g_sink) {
        g_sink(line);
        return;
    }
    // -2 drops the line without a word; stderr already said once that the file failed.
    if (g_fd == -2)
        return;
    if (g_fd >= 0) {
        // One write per line: the changer and a screen saver run may share
        // the file, and O_APPEND keeps their lines whole.
        line += '\n';
        [[maybe_unused]] const ssize_t written = ::write(g_fd, line.data(), line.size());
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
    // A null buffer only measures the text. The copy is needed because a va_list can be walked
    // once. A count of zero or below gives an empty trace line.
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

bool SetTraceFile(const std::string& path, long keepBytes)
{
    if (path.empty()) {
        std::lock_guard lock(g_traceMutex);
        if (g_fd >= 0)
            ::close(g_fd);
        g_fd = -1;
        return true;
    }
    struct stat st {};
    // Only a regular file larger than keepBytes is rotated; rename replaces any earlier ".old".
    // O_NOFOLLOW below refuses a symbolic link at the path.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > keepBytes)
        ::rename(path.c_str(), (path + ".old").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::lock_guard lock(g_traceMutex);
    if (g_fd >= 0)
        ::close(g_fd);
    // The old descriptor is closed either way, so a failed open leaves traces dropped, not going
    // to the previous file.
    if (fd < 0) {
        std::fprintf(stderr, "lumora: cannot write the log %s: %s\n", path.c_str(), std::strerror(errno));
        g_fd = -2;
        return false;
    }
    g_fd = fd;
    return true;
}

void SetTraceSink(TraceSink sink)
{
    std::lock_guard lock(g_traceMutex);
    g_sink = std::move(sink);
}

} // namespace lumora
