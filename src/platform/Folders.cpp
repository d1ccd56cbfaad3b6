// SPDX-License-Identifier: GPL-3.0-or-later
#include "Folders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumora {

// Each prefix ending before a '/' is made, then the whole path, mode 0700. For "/a/b" the search
// starts at index 1, so the leading '/' gives no prefix: "/a" is made, then "/a/b".
bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        // EEXIST is accepted for parents already there; it also arises for a plain file, which the
        // final stat catches.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty folder gives the name alone rather than "/name".
std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string GetSettingsFolder()
{
    std::string base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        // With HOME unset or empty the base is "/tmp/.local/share".
        base = JoinPath(home && *home ? home : "/tmp", ".local/share");
    }
    std::string folder = JoinPath(base, "lumora");
    // A failure to create is not reported: the path is returned either way.
    MakeFolders(folder);
    return folder;
}

std::string GetModuleFolder()
{
    // readlink neither ends the text with NUL nor reports truncation; a result that fills the
    // buffer may be cut, so the buffer is doubled and the call repeated.
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return ".";
        if (size_t(n) < buf.size()) {
            std::string path(buf.data(), size_t(n));
            const auto slash = path.rfind('/');
            // An executable directly under the root gives "/" rather than an empty folder.
            return slash == 0 ? "/" : path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace lumora
