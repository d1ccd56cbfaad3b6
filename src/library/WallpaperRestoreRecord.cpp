// SPDX-License-Identifier: GPL-3.0-or-later
#include "WallpaperRestoreRecord.h"

#include "AtomicFile.h"
#include "DesktopWallpaper.h"
#include "Folders.h"
#include "Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

constexpr char kHeader[] = "lumora saved wallpaper 1\n";
constexpr size_t kHeaderLength = sizeof(kHeader) - 1;
// Paths and desktop keys; anything larger was not written by us.
constexpr size_t kMaxSaved = 1 << 20;

// Backend names are short identifiers; keep the file name plain whatever
// they hold.
std::string FileNameFor(const std::string& backendName)
{
    std::string name = "saved-wallpaper-";
    for (const char c : backendName)
        name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ? c : '_';
    return name;
}

void SyncFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

WallpaperRestoreRecord::WallpaperRestoreRecord(const std::string& folder, const std::string& backendName)
    : path_(JoinPath(folder, FileNameFor(backendName)))
{
}

bool WallpaperRestoreRecord::Read(std::string* saved) const
{
    std::FILE* file = std::fopen(path_.c_str(), "rbe");
    if (!file)
        return false;
    struct stat st {};
    std::string content;
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kHeaderLength + kMaxSaved) {
        content.resize(size_t(st.st_size));
        content.resize(std::fread(content.data(), 1, content.size(), file));
    }
    std::fclose(file);
    if (content.compare(0, kHeaderLength, kHeader) != 0) {
        Trace("wallpaper: %s is no saved wallpaper of ours", path_.c_str());
        return false;
    }
    *saved = content.substr(kHeaderLength);
    return true;
}

bool WallpaperRestoreRecord::Write(const std::string& saved) const
{
    return WriteFileAtomically(path_, [&saved](std::FILE* file) {
        return std::fwrite(kHeader, 1, kHeaderLength, file) == kHeaderLength
            && std::fwrite(saved.data(), 1, saved.size(), file) == saved.size();
    });
}

bool WallpaperRestoreRecord::Remove() const
{
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        Trace("wallpaper: cannot remove %s: %s", path_.c_str(), std::strerror(errno));
        return false;
    }
    // Gone for good before the backend drops what the record points to.
    SyncFolderOf(path_);
    return true;
}

std::string WallpaperRestoreRecord::Begin(DesktopWallpaper& wallpaper)
{
    RemoveAtomicWriteLeftovers(path_);
    std::string saved;
    if (Read(&saved)) {
        Trace("wallpaper: an earlier run did not put the wallpaper back; keeping what it saved");
        return saved;
    }
    saved = wallpaper.Get();
    if (!Write(saved))
        Trace("wallpaper: cannot keep the saved wallpaper in %s", path_.c_str());
    return saved;
}

bool WallpaperRestoreRecord::End(DesktopWallpaper& wallpaper, const std::string& saved)
{
    const bool restored = wallpaper.Restore(saved);
    // An empty text is what a Get that failed returns; kept, it would stand
    // in for the user's wallpaper on every later start.
    if ((restored || saved.empty()) && Remove())
        wallpaper.ForgetSaved(saved);
    return restored;
}

} // namespace lumora
