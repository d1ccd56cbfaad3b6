// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace lumora {

// Lumora's own files (settings, lists, caches) are read only when they are
// regular files: a FIFO put in their place would block the start for good,
// a device could feed bytes forever, a folder holds nothing to read. Each
// one is opened without blocking and checked with fstat; anything else is
// refused with one trace line and left where it is.

enum class OwnFileStatus { Opened, Missing, NotRegular, Failed };

// A descriptor for reading (close-on-exec, blocking again once checked),
// or -1 with `status` saying why. `what` names the file in the trace; null
// traces nothing.
int OpenOwnFile(const std::string& path, const char* what, OwnFileStatus* status = nullptr);
// The same as a stdio stream ("rb").
std::FILE* OpenOwnFileStream(const std::string& path, const char* what, OwnFileStatus* status = nullptr);

// True when `path` can be opened by OpenOwnFile, or does not exist; false
// (with its trace line) for a FIFO, a device or a folder. For readers that
// must open the file by name themselves.
bool OwnFileIsSafeToOpen(const std::string& path, const char* what);

// Reads the whole file when it is regular and at most `limit` bytes long.
enum class OwnFileRead { Ok, Missing, NotRegular, TooLarge, Failed };
OwnFileRead ReadOwnFile(const std::string& path, size_t limit, std::string* content, const char* what);

// Hands each line (without its line end, CR LF or LF) to `line`, reading a
// slice at a time, so that memory does not grow with the file. A line longer
// than `maxLine` stops the reading with LinesResult::LineTooLong; so does
// more than `maxBytes` in all with TooLarge (0: no bound). `line` returns
// false to stop early.
enum class LinesResult { Done, Stopped, Missing, NotRegular, LineTooLong, TooLarge, Failed };
LinesResult ForEachOwnFileLine(const std::string& path, const char* what, size_t maxLine, size_t maxBytes,
    const std::function<bool(std::string_view line)>& line);

} // namespace lumora
