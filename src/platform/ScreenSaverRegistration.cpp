// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenSaverRegistration.h"

#include "Folders.h"
#include "XScreenSaverFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

// Empty when $HOME is unset.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string DataHomeFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (dataHome && dataHome[0] == '/')
        return dataHome;
    return JoinPath(HomeFolder(), ".local/share");
}

// A value of a desktop entry's Exec key: quoted by the rules of the format
// when it holds a reserved character, then escaped as a string value.
std::string DesktopExecArgument(const std::string& path)
{
    // Bytes of 0x80 and above count as plain, so UTF-8 paths stay bare. Any other character, such
    // as a blank, quotes the whole path and backslash-escapes '"', '`', '$' and '\'. Then every
    // backslash and '%' is doubled for the string level. For example, /a$b becomes "/a\$b" and
    // then "/a\\$b".
    bool plain = true;
    for (unsigned char c : path)
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c >= 0x80))
            plain = false;
    std::string arg = path;
    if (!plain) {
        arg = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                arg += '\\';
            arg += c;
        }
        arg += "\"";
    }
    std::string value;
    for (char c : arg) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

} // namespace

bool WriteTextFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    // Replace the file a link points at, not the link.
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat st{};
    // Only a symbolic link is resolved. If realpath fails, the link itself is replaced.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved))
        target = resolved;
    // An existing file's permission bits override `mode`. The fchmod below is needed either way,
    // because mkstemp creates the file with 0600.
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the target in one step.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    // Partial writes advance `done` and EINTR retries. A write of 0 counts as failure, so the loop
    // cannot spin.
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    // Flushing before the rename means the target's name never points at data that a crash could
    // lose.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in this expression, so it runs even after an earlier failure and the
    // handle is never leaked.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure only the temporary file goes, and the target keeps its old content.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself durable; its failure is ignored because the file
    // is already replaced. "/x" gives "/" and "name" gives ".".
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

DesktopFileSaverRegistration::DesktopFileSaverRegistration(std::string dataHome)
    : dataHome_(std::move(dataHome))
{
}

std::string DesktopFileSaverRegistration::FilePath() const
{
    return JoinPath(dataHome_, "applications/screensavers/lumora.desktop");
}

bool DesktopFileSaverRegistration::Register(const std::string& saverPath, bool, std::string& error)
{
    // A control character such as a line break would end the Exec value early and corrupt the
    // entry, so such a path is refused before anything is written.
    for (unsigned char c : saverPath) {
        if (c < 0x20 || c == 0x7f) {
            error = "Lumora could not register with the desktop's screen saver: its path cannot be written.";
            return false;
        }
    }
    // The screen savers that read this folder give the window to draw into
    // in $XSCREENSAVER_WINDOW, which --root follows. The file is written
    // whether or not the box is ticked: it only makes Lumora one of the choices.
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Lumora\n"
                                "Comment=Your pictures, with the date and the time\n"
                                "TryExec=" + DesktopExecArgument(saverPath) + "\n"
                                "Exec=" + DesktopExecArgument(saverPath) + " --root\n"
                                "Categories=Screensaver;\n";
    const std::string path = FilePath();
    // The folder is everything before the last '/', that is <dataHome>/applications/screensavers.
    if (!MakeFolders(path.substr(0, path.rfind('/'))) || !WriteTextFileAtomically(path, content, 0644)) {
        error = "Lumora could not register with the desktop's screen saver: " + path + " cannot be written.";
        return false;
    }
    return true;
}

CombinedSaverRegistration::CombinedSaverRegistration(std::vector<std::unique_ptr<ScreenSaverRegistration>> parts)
    : parts_(std::move(parts))
{
}

// A failing part does not stop the ones after it. `error` is cleared first, so full success leaves
// it empty, and the messages are joined with line breaks.
bool CombinedSaverRegistration::Register(const std::string& saverPath, bool active, std::string& error)
{
    bool ok = true;
    error.clear();
    for (auto& part : parts_) {
        std::string why;
        if (!part->Register(saverPath, active, why)) {
            ok = false;
            error += (error.empty() ? "" : "\n") + why;
        }
    }
    return ok;
}

bool FakeScreenSaverRegistration::Register(const std::string& saverPath, bool active, std::string& error)
{
    calls.push_back({saverPath, active});
    error = failWith;
    // Empty `failWith` means success with an empty error.
    return failWith.empty();
}

std::unique_ptr<ScreenSaverRegistration> CreateScreenSaverRegistration(std::string home, std::string dataHome,
                                                                       std::string stateFolder)
{
    if (home.empty())
        home = HomeFolder();
    if (dataHome.empty())
        dataHome = DataHomeFolder();
    // `dataHome` is settled first, so the default state folder is <dataHome>/lumora.
    if (stateFolder.empty())
        stateFolder = JoinPath(dataHome, "lumora");
    std::vector<std::unique_ptr<ScreenSaverRegistration>> parts;
    parts.push_back(std::make_unique<XScreenSaverRegistration>(home, stateFolder));
    parts.push_back(std::make_unique<DesktopFileSaverRegistration>(dataHome));
    return std::make_unique<CombinedSaverRegistration>(std::move(parts));
}

} // namespace lumora
