// SPDX-License-Identifier: GPL-3.0-or-later
#include "OwnFileReader.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

// Names the file type for the refusal trace. After a failed fstat the zeroed mode matches none of
// the tests and gives "no regular file".
const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

} // namespace

int OpenOwnFile(const std::string& path, const char* what, OwnFileStatus* status)
{
    OwnFileStatus ignored;
    OwnFileStatus& result = status ? *status : ignored;
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting for one. O_NOCTTY: a terminal put there never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once because Trace may change it. It is put back before returning, so
        // callers still see the open error.
        const int why = errno;
        // ENOTDIR counts as missing too, since a path whose parent part is a plain file names no
        // existing file either. Only the remaining errors are traced.
        result = why == ENOENT || why == ENOTDIR ? OwnFileStatus::Missing : OwnFileStatus::Failed;
        if (result == OwnFileStatus::Failed && what)
            Trace("%s: cannot open %s: %s", what, path.c_str(), std::strerror(why));
        errno = why;
        return -1;
    }
    struct stat st {};
    // A failed fstat is refused like a FIFO, folder or device. Both cases report NotRegular with
    // errno set to EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (what)
            Trace("%s: %s is %s; left as it is and not read", what, path.c_str(), KindOf(st.st_mode));
        ::close(fd);
        result = OwnFileStatus::NotRegular;
        errno = EINVAL;
        return -1;
    }
    // Clearing O_NONBLOCK hands the caller an ordinary blocking descriptor. If F_GETFL fails the
    // flag stays, and the descriptor is still returned.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result = OwnFileStatus::Opened;
    return fd;
}

std::FILE* OpenOwnFileStream(const std::string& path, const char* what, OwnFileStatus* status)
{
    const int fd = OpenOwnFile(path, what, status);
    if (fd < 0)
        return nullptr;
    // On success the stream owns fd and fclose closes it. Only on failure is fd closed here, and
    // status then becomes Failed although the open itself succeeded.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        if (status)
            *status = OwnFileStatus::Failed;
    }
    return file;
}

bool OwnFileIsSafeToOpen(const std::string& path, const char* what)
{
    OwnFileStatus status;
    const int fd = OpenOwnFile(path, what, &status);
    if (fd >= 0)
        ::close(fd);
    // Missing and Failed both count as safe to open. Only a path that exists and is not a regular
    // file is refused.
    return status != OwnFileStatus::NotRegular;
}

OwnFileRead ReadOwnFile(const std::string& path, size_t limit, std::string* content, const char* what)
{
    content->clear();
    OwnFileStatus status;
    const int fd = OpenOwnFile(path, what, &status);
    if (fd < 0) {
        return status == OwnFileStatus::Missing ? OwnFileRead::Missing
            : status == OwnFileStatus::NotRegular ? OwnFileRead::NotRegular
                                                  : OwnFileRead::Failed;
    }
    // The size is a hint only: the file may grow while it is read.
    char buffer[64 * 1024];
    OwnFileRead result = OwnFileRead::Ok;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = OwnFileRead::Failed;
            break;
        }
        if (n == 0)
            break;
        // The check runs before appending, so content never exceeds limit: with limit 100 and 90
        // bytes held, a read of 20 gives TooLarge.
        if (content->size() + size_t(n) > limit) {
            Trace("%s: %s is larger than %zu bytes; not read", what, path.c_str(), limit);
            result = OwnFileRead::TooLarge;
            break;
        }
        content->append(buffer, size_t(n));
    }
    ::close(fd);
    // A Failed or TooLarge result discards what was gathered, so callers never get part of a file.
    if (result != OwnFileRead::Ok)
        content->clear();
    return result;
}

LinesResult ForEachOwnFileLine(const std::string& path, const char* what, size_t maxLine, size_t maxBytes,
    const std::function<bool(std::string_view line)>& line)
{
    OwnFileStatus status;
    const int fd = OpenOwnFile(path, what, &status);
    if (fd < 0) {
        return status == OwnFileStatus::Missing ? LinesResult::Missing
            : status == OwnFileStatus::NotRegular ? LinesResult::NotRegular
                                                  : LinesResult::Failed;
    }
    char buffer[64 * 1024];
    // Holds the start of a line whose LF has not been read yet, carried from one buffer to the
    // next.
    std::string pending;
    size_t total = 0;
    LinesResult result = LinesResult::Done;
    // Strips one CR left before the LF, then calls line; its return value decides whether reading
    // goes on.
    const auto deliver = [&](std::string_view text) {
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        return line(text);
    };
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = LinesResult::Failed;
            break;
        }
        if (n == 0) {
            // A last line with no LF is delivered at end of file; its length was already checked
            // when it was buffered.
            if (!pending.empty() && !deliver(pending))
                result = LinesResult::Stopped;
            break;
        }
        // maxBytes counts raw bytes read, line ends included. Lines delivered before the bound was
        // passed stay delivered.
        total += size_t(n);
        if (maxBytes != 0 && total > maxBytes) {
            Trace("%s: %s is larger than %zu bytes; read no further", what, path.c_str(), maxBytes);
            result = LinesResult::TooLarge;
            break;
        }
        std::string_view chunk(buffer, size_t(n));
        bool stop = false;
        while (!chunk.empty()) {
            const size_t end = chunk.find('\n');
            // With maxLine 4, "abcd\r\n" gives a piece of 5 bytes, within the bound, and is
            // delivered as "abcd". "abcdef\n" gives 6 bytes and ends the reading with LineTooLong.
            const std::string_view piece = chunk.substr(0, end);
            // One line end more than the line itself: a CR before the LF.
            if (pending.size() + piece.size() > maxLine + 1) {
                result = LinesResult::LineTooLong;
                stop = true;
                break;
            }
            if (end == std::string_view::npos) {
                pending.append(piece);
                break;
            }
            bool more;
            // A line lying wholly inside this buffer is handed over as a view into it, without
            // copying into pending.
            if (pending.empty()) {
                more = deliver(piece);
            } else {
                pending.append(piece);
                more = deliver(pending);
                pending.clear();
            }
            if (!more) {
                result = LinesResult::Stopped;
                stop = true;
                break;
            }
            chunk.remove_prefix(end + 1);
        }
        if (stop)
            break;
    }
    ::close(fd);
    return result;
}

} // namespace lumora
