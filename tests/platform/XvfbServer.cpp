// SPDX-License-Identifier: GPL-3.0-or-later
#include "XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora::test {

XvfbServer::~XvfbServer()
{
    Stop();
}

bool XvfbServer::Start(int width, int height, int timeoutMs, const std::vector<std::string>& extraArgs)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe out of any other child; only the forked child clears it, and only
    // on its write end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        // Xvfb writes the display number to this descriptor, so it must
        // survive the exec.
        ::fcntl(fds[1], F_SETFD, 0);
        const std::string fd = std::to_string(fds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0 && !::getenv("LUMORA_XVFB_LOG")) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // -displayfd lets Xvfb pick a free display and write its number, ended by a newline, to
        // the inherited descriptor.
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The write end is already closed, so only the read end is left to close when the fork fails.
    if (pid_ < 0) {
        ::close(fds[0]);
        return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Collects what Xvfb writes until a newline or the deadline; "5\n" gives ":5".
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or interrupted poll loops back, where the deadline check ends the wait.
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // End of file means the child exited first, as after a failed exec with 127, so no number
        // comes.
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    // Rejecting anything but digits also reaps the child through Stop.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        Stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::Stop()
{
    // SIGTERM first, then polls every 10 ms for up to 5 s before SIGKILL and a blocking wait, so
    // the child is always reaped.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
    }
    // Resetting here makes a second Stop, as from the destructor, do nothing.
    pid_ = -1;
    display_.clear();
}

} // namespace lumora::test
