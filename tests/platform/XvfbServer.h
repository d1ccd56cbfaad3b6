// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace lumora::test {

// A private Xvfb on a free display number. -noreset keeps the root pixmap and
// its properties when the last client leaves, as a real session does.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb with one screen of the given size at depth 24 and waits up
    // to `timeoutMs` for it to name its display. False when Xvfb is missing.
    // `extraArgs` go to Xvfb as they are, such as {"-extension", "MIT-SHM"}.
    bool Start(int width, int height, int timeoutMs = 15000, const std::vector<std::string>& extraArgs = {});
    void Stop();

    // ":N", empty before Start.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace lumora::test
