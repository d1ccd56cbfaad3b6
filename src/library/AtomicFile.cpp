// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {

namespace {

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

} // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Trace("settings: cannot create %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool ok = write(file);
    ok = std::fflush(file) == 0 && ok;
    ok = ok && ::fsync(fd) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        Trace("settings: cannot replace %s: %s", path.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

} // namespace lumora
