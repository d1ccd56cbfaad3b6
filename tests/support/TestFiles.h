// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace lumora::test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Replaces the file with exactly these bytes. Throws when it cannot, so a
// fixture that was never written cannot pass for an empty one.
void WriteFile(const std::string& path, const std::string& data);

// Lumora's own files put in place by something else: a FIFO nobody writes
// (mkfifo), a link to a device that never ends (/dev/zero), a folder.
enum class Hostile { Fifo, Device, Folder };
const char* HostileName(Hostile kind);
void MakeHostile(const std::string& path, Hostile kind);
// Runs `read` on a thread. True when it returned without anyone writing to
// the FIFO at `fifo`; false when it still waited after a generous deadline
// (which only guards against a hang), after which a writer is opened and
// closed so that the reader sees the end and the test goes on.
bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& read);

} // namespace lumora::test
