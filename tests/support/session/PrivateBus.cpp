// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "PrivateBus.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumora::test {

PrivateBus::PrivateBus()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        // Its complaint that root may not raise the fd limit is noise here.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 2);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
            static_cast<char*>(nullptr));
        std::perror("dbus-daemon");
        ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address once it listens; a deadline in case it
    // never does.
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&fd, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    address_ = c == '\n' ? line : std::string();
}

PrivateBus::~PrivateBus()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool PumpUntil(const std::function<bool()>& done)
{
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    GMainContext* context = g_main_context_get_thread_default();
    while (!done() && g_get_monotonic_time() < deadline)
        if (!g_main_context_iteration(context, FALSE))
            g_usleep(1000);
    return done();
}

} // namespace lumora::test
