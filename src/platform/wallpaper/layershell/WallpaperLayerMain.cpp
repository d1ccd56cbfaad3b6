// SPDX-License-Identifier: GPL-3.0-or-later
// lumora-wallpaper-layer: keeps Lumora's wallpaper on the background layer
// of a Wayland compositor that offers the layer shell. Lumora starts it and
// sends it requests on stdin (see LayerHelperProtocol.h); it ends when its
// stdin closes, which also happens when Lumora dies, and its surfaces go
// with it.
#include "LayerHelperProtocol.h"
#include "LayerShellClient.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <wayland-client.h>

namespace {

using lumora::layershell::Request;

// A request line longer than this is no request of Lumora's.
constexpr size_t kMaxLine = 64 * 1024;

bool Answer(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void Handle(lumora::layershell::LayerShellClient& client, const std::string& line)
{
    const std::optional<Request> request = lumora::layershell::ParseRequest(line);
    if (!request) {
        Answer("ERR\tunknown request");
        return;
    }
    if (request->kind == Request::Kind::Outputs) {
        for (const lumora::MonitorInfo& m : client.Outputs()) {
            std::string text = lumora::layershell::FormatOutputLine(m);
            text.pop_back();
            Answer(text);
        }
        Answer("END");
        return;
    }
    using Client = lumora::layershell::LayerShellClient;
    const int shown = request->kind == Request::Kind::Show ? client.ShowEverywhere(request->path)
                                                           : client.ShowOn(request->output, request->path);
    if (shown == Client::kUnreadable)
        Answer("ERR\tcannot read " + request->path);
    else if (shown == Client::kNoSuchOutput)
        Answer("ERR\tno output " + request->output);
    else
        Answer("OK\t" + std::to_string(shown));
    client.DropReleasedBuffers();
}

} // namespace

int main()
{
    // Lumora gone means the answers have no reader: end quietly.
    std::signal(SIGPIPE, SIG_DFL);
    lumora::layershell::LayerShellClient client;
    std::string error;
    if (!client.Start(error)) {
        Answer("ERR\t" + error);
        return 1;
    }
    if (!Answer("READY"))
        return 1;

    wl_display* display = client.Display();
    std::string pending;
    for (;;) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return 1;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return 1;
        }
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(display);
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (wl_display_read_events(display) < 0)
                return 1; // the compositor went away
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0)
            return 1;
        client.DropReleasedBuffers();

        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return 0; // Lumora ended or stopped us
            pending.append(buffer, size_t(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                Handle(client, line);
            }
            if (pending.size() > kMaxLine) {
                pending.clear();
                Answer("ERR\trequest too long");
            }
        }
    }
}
