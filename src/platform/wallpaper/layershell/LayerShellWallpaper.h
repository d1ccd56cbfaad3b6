// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumora {

// Wayland compositors with the layer shell (the wlroots family and others)
// have no wallpaper setting to write: whoever wants one draws it on the
// background layer and keeps the surfaces alive. That is the helper
// lumora-wallpaper-layer's job, so that Lumora's own window keeps Qt's usual
// platform. This backend starts it at the first change, sends it each change
// and ends it when Lumora ends, which brings the compositor's own background
// back. There is nothing else to remember: Get saves nothing, and Restore
// only ends the helper.
//
// Calls may come from more than one thread, one at a time or not; each takes
// the backend's lock for its whole exchange with the helper.
class LayerShellWallpaper : public DesktopWallpaper {
public:
    // The helper next to the executable, as installed.
    static std::string DefaultHelperPath();

    explicit LayerShellWallpaper(std::string helperPath = DefaultHelperPath(), int answerTimeoutMs = 15000);
    ~LayerShellWallpaper() override;
    LayerShellWallpaper(const LayerShellWallpaper&) = delete;
    LayerShellWallpaper& operator=(const LayerShellWallpaper&) = delete;

    std::string Name() const override { return "layer-shell"; }
    std::string Get() override { return {}; }
    bool Set(const std::string& imagePath) override;
    std::vector<MonitorInfo> Monitors() override;
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;
    bool Restore(const std::string& saved) override;

    // The helper's process id while it runs, else -1 (for tests).
    pid_t HelperPid() const;

private:
    bool EnsureHelper();
    void StopHelper();
    bool Send(const std::string& line);
    bool ReadLine(std::string& line);
    // Sends one request and reads its one answer, starting the helper again
    // once when it had died since the last request.
    bool Exchange(const std::string& request, std::string& answer);

    std::string helperPath_;
    int timeoutMs_;
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    int socket_ = -1;
    std::string buffered_;
};

} // namespace lumora
