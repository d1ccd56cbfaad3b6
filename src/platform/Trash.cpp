// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "Trash.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

TrashResult MoveToTrash(const std::string& path)
{
    struct stat st {};
    // Only a missing path is reported as gone here; other lstat errors go on, so the trash or
    // unlink reports them. lstat sees a dangling link as present.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return TrashResult::Gone;
    // The path is bytes as the file system has them: no conversion on the way.
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed)
        return TrashResult::Trashed;
    // Read before the error is freed below.
    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    Trace("trash: %s: %s", path.c_str(), error ? error->message : "failed");
    if (error)
        g_error_free(error);
    if (gone)
        return TrashResult::Gone;
    // Any trash failure other than a missing file falls back to deleting; unlink removes a file or
    // a link, not a folder.
    if (::unlink(path.c_str()) == 0)
        return TrashResult::Deleted;
    Trace("trash: cannot delete %s either: %s", path.c_str(), std::strerror(errno));
    // errno still holds unlink's error: ENOENT means the file went away in between.
    return errno == ENOENT ? TrashResult::Gone : TrashResult::Failed;
}

} // namespace lumora
