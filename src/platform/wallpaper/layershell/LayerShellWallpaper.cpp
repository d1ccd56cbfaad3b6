// SPDX-License-Identifier: GPL-3.0-or-later
#include "LayerShellWallpaper.h"

#include "Folders.h"
#include "LayerHelperProtocol.h"
#include "Trace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn passes this environment, so the helper inherits WAYLAND_DISPLAY and finds the same
// compositor.
extern char** environ;

namespace lumora {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the helper has to end once its stdin is closed.
constexpr int kStopGraceMs = 2000;

int RemainingMs(SteadyClock::time_point deadline)
{
    // The result is clamped to 0 once the deadline has passed, so poll returns at once instead of
    // waiting forever, as a negative timeout would make it do.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? int(left) : 0;
}

// waitpid with a deadline: true when the child has been reaped.
bool ReapWithin(pid_t pid, int ms)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The loop polls every 10 ms without blocking. ECHILD counts as reaped because there is no
        // child left to wait for.
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (RemainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

std::string LayerShellWallpaper::DefaultHelperPath()
{
    return GetModuleFolder() + "/lumora-wallpaper-layer";
}

LayerShellWallpaper::LayerShellWallpaper(std::string helperPath, int answerTimeoutMs)
    : helperPath_(std::move(helperPath))
    , timeoutMs_(answerTimeoutMs)
{
}

LayerShellWallpaper::~LayerShellWallpaper()
{
    // Taking the lock lets a call in progress on another thread finish before the helper is
    // stopped.
    std::lock_guard lock(mutex_);
    StopHelper();
}

pid_t LayerShellWallpaper::HelperPid() const
{
    std::lock_guard lock(mutex_);
    return pid_;
}

bool LayerShellWallpaper::EnsureHelper()
{
    // The caller holds mutex_. Any positive pid_ counts as running; a dead helper is only noticed
    // when Send or ReadLine fails.
    if (pid_ > 0)
        return true;
    // One socket as the helper's stdin and stdout: a write to a helper that
    // died fails with EPIPE instead of raising SIGPIPE in Lumora.
    int fds[2];
    // SOCK_CLOEXEC keeps both original ends out of the child; dup2 gives it fds[1] as stdin and
    // stdout without that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        Trace("wallpaper: socketpair: %s", std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(helperPath_.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, helperPath_.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        Trace("wallpaper: cannot run %s: %s", helperPath_.c_str(), std::strerror(rc));
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    socket_ = fds[0];
    buffered_.clear();
    std::string first;
    // The helper answers READY only after Start succeeded. An "ERR\t..." line ends up in `first`
    // and is traced.
    if (!ReadLine(first) || first != "READY") {
        Trace("wallpaper: %s did not start: %s", helperPath_.c_str(), first.c_str());
        StopHelper();
        return false;
    }
    return true;
}

// Closing the socket gives the helper end-of-file on stdin, and its loop returns 0. After 2 s the
// helper is killed, and the blocking waitpid leaves no zombie. Clearing buffered_ keeps stale
// bytes from mixing into a new helper's answers.
void LayerShellWallpaper::StopHelper()
{
    if (socket_ >= 0) {
        ::close(socket_); // end of stdin: the helper ends and its surfaces go
        socket_ = -1;
    }
    if (pid_ > 0 && !ReapWithin(pid_, kStopGraceMs)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    buffered_.clear();
}

bool LayerShellWallpaper::Send(const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        // The loop keeps sending after partial writes. MSG_NOSIGNAL turns a dead peer into EPIPE
        // instead of SIGPIPE.
        const ssize_t n = ::send(socket_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool LayerShellWallpaper::ReadLine(std::string& line)
{
    // One deadline covers the whole line, not each chunk. On failure `line` holds the reason,
    // which callers trace. Bytes after the newline stay in buffered_ for the next call, as with
    // the lines of an OUTPUTS answer.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        pollfd pfd{socket_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            line = "no answer in time";
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            line = "the helper ended";
            return false;
        }
        buffered_.append(chunk, size_t(n));
    }
}

bool LayerShellWallpaper::Exchange(const std::string& request, std::string& answer)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // For example, if the helper was killed between requests, attempt 0 fails and is stopped,
        // wasRunning is true, and attempt 1 starts a new helper and sends again.
        const bool wasRunning = pid_ > 0;
        if (!EnsureHelper())
            return false;
        if (Send(request) && ReadLine(answer))
            return true;
        Trace("wallpaper: the layer-shell helper failed: %s", answer.c_str());
        StopHelper();
        // A helper that had run before may have lost its compositor or been
        // killed; one fresh start is worth a try. A fresh one that fails
        // will fail again.
        if (!wasRunning)
            return false;
    }
    return false;
}

bool LayerShellWallpaper::Set(const std::string& imagePath)
{
    const std::string request = layershell::FormatRequest({layershell::Request::Kind::Show, {}, imagePath});
    // An empty formatted request is refused without starting the helper.
    if (request.empty())
        return false;
    std::lock_guard lock(mutex_);
    std::string answer;
    if (!Exchange(request, answer))
        return false;
    // A negative count means the answer was not OK, for example "ERR\tcannot read ...".
    if (layershell::ParseOkCount(answer) < 0) {
        Trace("wallpaper: %s", answer.c_str());
        return false;
    }
    // No output at all (every screen off) is no failure: the picture shows
    // on each output that comes.
    return true;
}

std::vector<MonitorInfo> LayerShellWallpaper::Monitors()
{
    std::lock_guard lock(mutex_);
    std::string line;
    // Exchange returns the first line; the rest come from ReadLine until END.
    if (!Exchange("OUTPUTS\n", line))
        return {};
    std::vector<MonitorInfo> monitors;
    while (line != "END") {
        if (const auto m = layershell::ParseOutputLine(line))
            monitors.push_back(*m);
        if (!ReadLine(line)) {
            // The helper is stopped mid-list, because its unread lines would otherwise be taken as
            // the next request's answer.
            StopHelper();
            return {};
        }
    }
    return monitors;
}

bool LayerShellWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    std::vector<std::string> requests;
    for (const ScreenPicture& p : pictures) {
        requests.push_back(
            layershell::FormatRequest({layershell::Request::Kind::Screen, p.monitor.name, p.imagePath}));
        // All requests are formatted before the lock, so one bad entry refuses the whole set
        // without changing any screen.
        if (requests.back().empty())
            return false;
    }
    if (requests.empty())
        return false;
    std::lock_guard lock(mutex_);
    bool all = true;
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string answer;
        if (!Exchange(requests[i], answer))
            return false;
        // A monitor that exists but shows nothing (switched off) did not
        // get its picture either.
        if (layershell::ParseOkCount(answer) < 1) {
            Trace("wallpaper: %s: %s", pictures[i].monitor.name.c_str(), answer.c_str());
            all = false;
        }
    }
    return all;
}

bool LayerShellWallpaper::Restore(const std::string& saved)
{
    (void)saved;
    std::lock_guard lock(mutex_);
    // `saved` is unused because Get saves nothing. Ending the helper removes its surfaces, which
    // brings the compositor's own background back.
    StopHelper();
    return true;
}

} // namespace lumora
