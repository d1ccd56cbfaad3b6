// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumora::test {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields nothing to copy, so the result stays empty.
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    // Checked after the write, so both a failed open and a short write throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace lumora::test

namespace lumora::test {

const char* HostileName(Hostile kind)
{
    switch (kind) {
    case Hostile::Fifo:
        return "a FIFO";
    case Hostile::Device:
        return "a link to /dev/zero";
    case Hostile::Folder:
        return "a folder";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

void MakeHostile(const std::string& path, Hostile kind)
{
    ::unlink(path.c_str());
    // Any file already at `path` is unlinked first, so that creating the FIFO, link or folder does
    // not fail because the name is taken.
    const int result = kind == Hostile::Fifo ? ::mkfifo(path.c_str(), 0600)
        : kind == Hostile::Device            ? ::symlink("/dev/zero", path.c_str())
                                             : ::mkdir(path.c_str(), 0700);
    if (result != 0)
        throw std::runtime_error("cannot make " + path);
}

bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& read)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread reader([&] {
        read();
        done.set_value();
    });
    // Only this first 20 s wait decides the result; later waits just free the reader. The thread
    // captures `done` by reference, so it must be joined before returning.
    bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (!returned) {
        // A non-blocking open for writing succeeds only once the reader has the FIFO open; opening
        // and closing it lets the reader see end of file. This is retried every 100 ms until the
        // reader returns.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        if (finished.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
            break;
    }
    reader.join();
    return returned;
}

} // namespace lumora::test
