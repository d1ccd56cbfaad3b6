// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

namespace lumora::test {

// A Wayland server with just what the layer helper speaks (wl_compositor,
// wl_shm, wl_output, zwlr_layer_shell_v1), on its own thread, with outputs
// that the test adds, removes and switches off at will. Real compositors of
// the machine cannot take an output away headless; this one can.
class FakeLayerCompositor {
public:
    struct OutputState {
        bool hasSurface = false; // a live layer surface on this output
        QSize buffer;            // size of the last committed buffer
        int bufferScale = 1;
        int commits = 0; // commits with a buffer
    };

    FakeLayerCompositor();
    ~FakeLayerCompositor();

    // The socket's path, for WAYLAND_DISPLAY; empty when the server failed.
    const std::string& Socket() const { return socket_; }

    void AddOutput(const std::string& name, QSize mode, int scale);
    void RemoveOutput(const std::string& name);
    // Closes the output's layer surface, as a compositor does when it
    // switches the output off, and later announces the output again.
    void SwitchOffAndOn(const std::string& name);

    std::map<std::string, OutputState> State();

    struct Impl;

private:
    void Post(std::function<void()> work);
    void Run();

    std::string folder_;
    std::string socket_;
    wl_display* display_ = nullptr;
    Impl* impl_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace lumora::test
