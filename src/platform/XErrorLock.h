// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

namespace lumora {

// Xlib keeps one error handler for the whole process. Two traps that swap it
// on different threads could put back each other's handler in the wrong
// order and leave Xlib's default one, which ends the process, in place while
// a trap is still meant to be in force. Every trap holds this lock while its
// handler is set.
std::recursive_mutex& XErrorHandlerLock();

} // namespace lumora
