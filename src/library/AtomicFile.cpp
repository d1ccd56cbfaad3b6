// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

// Returns the part before the last '/': "/home/u/settings.00c" gives "/home/u", "/settings.00c"
// gives "/" and a bare "settings.00c" gives ".".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself is made durable by syncing the folder; a failure here
// does not undo the save, so it is only traced.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fsync(fd) != 0)
        Trace("settings: fsync of %s failed: %s", folder.c_str(), std::strerror(errno));
    ::close(fd);
}

// The suffix mkostemp puts in place of "XXXXXX".
bool IsTemporarySuffix(const char* suffix)
{
    // The loop stops at the first character that is not a letter or digit, the terminating NUL
    // included, so a suffix shorter than six is rejected without reading past its end.
    for (int i = 0; i < 6; ++i) {
        const char c = suffix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return suffix[6] == '\0';
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    // The temporary file sits beside `path`, so the rename below stays within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Trace("settings: cannot create %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    // On success the FILE owns fd, and fclose releases it; only on failure is fd closed by hand.
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // Flush and close run even after a failed write, so the FILE and its descriptor are always
    // released; fsync runs only while everything has succeeded.
    bool ok = write(file);
    ok = std::fflush(file) == 0 && ok;
    // The data must reach the disk before the rename, or a crash could leave `path` naming an
    // empty or partial file.
    ok = ok && ::fsync(fd) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        Trace("settings: cannot replace %s: %s", path.c_str(), std::strerror(errno));
        ok = false;
    }
    // After a successful rename the temporary name no longer exists, so it is unlinked only on
    // failure.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

int RemoveAtomicWriteLeftovers(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const auto slash = path.rfind('/');
    // The match prefix is the file name plus a dot: "/home/u/settings.00c" gives "settings.00c.".
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    // Checks and removals go through the open directory, so they act on the folder listed even if
    // its path is replaced meanwhile.
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0
            || !IsTemporarySuffix(entry->d_name + prefix.size()))
            continue;
        // Never through a link, never a folder or someone else's file.
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::getuid())
            continue;
        // A failed unlink is skipped and not counted.
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
            Trace("settings: removed %s/%s, left by an interrupted save", folder.c_str(), entry->d_name);
        }
    }
    ::closedir(dir);
    return removed;
}

} // namespace lumora
