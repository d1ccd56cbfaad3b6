// SPDX-License-Identifier: GPL-3.0-or-later
#include "CResultList.h"

#include "Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumora {

// Close runs under the lock and closes whichever of the two streams is open; the file itself stays
// on disk.
CResultList::~CResultList()
{
    Close();
}

std::string CResultList::FileName(const std::string& folder, uint32_t tickMs)
{
    // The tick goes through int32_t, so a tick of 2^31 or more prints as negative. For example,
    // 3000000000 becomes "filelist-1294967296", which IsResultListName accepts through its
    // optional minus sign.
    return JoinPath(folder, "filelist" + std::to_string(static_cast<int32_t>(tickMs)));
}

bool CResultList::Create(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // path_ is recorded before the open, so Path() names the attempted file even when Create
    // fails.
    path_ = path;
    // O_EXCL fails on any existing entry of that name and O_NOFOLLOW refuses a symbolic link as
    // the last component; mode 0600 gives the file to its owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    out_ = ::fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed and the empty file just made is unlinked, so no
    // stray file remains.
    if (out_ == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
    }
    return out_ != nullptr;
}

bool CResultList::WriteUrl(const std::string& url)
{
    std::lock_guard lock(mutex_);
    if (!out_)
        return false;
    // This CR LF form is exactly what HoldsOnlyResultLines demands before it removes a leftover
    // list.
    const std::string line = url + "\r\n";
    return std::fwrite(line.data(), 1, line.size(), out_) == line.size();
}

bool CResultList::ReopenForReading()
{
    std::lock_guard lock(mutex_);
    if (out_) {
        // fclose flushes the buffered lines, so the reader opened next sees every URL written.
        std::fclose(out_);
        out_ = nullptr;
    }
    in_ = std::fopen(path_.c_str(), "rbe");
    return in_ != nullptr;
}

bool CResultList::ReadLine(std::string& line)
{
    std::lock_guard lock(mutex_);
    if (!in_)
        return false;
    char buffer[4096];
    // fgets stops after a newline or 4095 bytes, so the returned text keeps its "\r\n".
    if (!std::fgets(buffer, sizeof buffer, in_))
        return false;
    line = buffer;
    return true;
}

void CResultList::Close()
{
    std::lock_guard lock(mutex_);
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
    }
    if (in_) {
        std::fclose(in_);
        in_ = nullptr;
    }
}

namespace {

bool IsResultListName(const std::string& name)
{
    // rfind at position 0 is a prefix test.
    if (name.rfind("filelist", 0) != 0)
        return false;
    // substr(8) takes what follows "filelist": "filelist-42" gives "-42", and then "42" once the
    // sign is dropped.
    std::string number = name.substr(8);
    if (!number.empty() && number[0] == '-')
        number.erase(0, 1);
    // A signed 32-bit number: at most 10 digits.
    if (number.empty() || number.size() > 10)
        return false;
    // Only digits may remain. "filelist" alone or "filelist-" already failed as empty.
    for (const char c : number) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Opened without following a link or blocking on a FIFO, checked to be a
// regular file of bounded size, and read line by line.
bool HoldsOnlyResultLines(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    // fstat on the open descriptor checks the very file that will be read, not whatever the name
    // points to afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > CResultList::kMaxLeftoverBytes) {
        ::close(fd);
        return false;
    }
    FILE* in = ::fdopen(fd, "rb");
    if (in == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    std::string line;
    int c;
    while (ok && (c = std::fgetc(in)) != EOF) {
        line.push_back(char(c));
        if (c == '\n') {
            ok = line.size() > 9 && line.compare(0, 7, "http://") == 0 && line.compare(line.size() - 2, 2, "\r\n") == 0;
            line.clear();
        }
    }
    std::fclose(in);
    // A last line without a newline fails. An empty file holds no bad line and passes.
    return ok && line.empty();
}

} // namespace

std::vector<std::string> CResultList::RemoveLeftovers(const std::string& folder)
{
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return removed;
    std::vector<std::string> names;
    // The names are collected and the directory is closed before any unlink, so readdir never
    // walks a directory that is changing under it.
    while (const dirent* entry = ::readdir(dir)) {
        if (IsResultListName(entry->d_name))
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        // A path is reported only when it passed the content check and the unlink succeeded.
        if (HoldsOnlyResultLines(path) && ::unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    return removed;
}

} // namespace lumora
