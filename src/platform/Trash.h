// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// The user's "Delete": the file goes to the desktop's Trash (GIO's
// g_file_trash), from where the file manager can restore it. Where the
// file's file system has no trash that we may use, the file is deleted as
// before.
enum class TrashResult {
    Trashed,
    Deleted,  // no trash possible: deleted for good
    Gone,     // there was no such file
    Failed,   // neither worked; the file is still there
};
TrashResult MoveToTrash(const std::string& path);

} // namespace lumora
