// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ShmBuffer.h"
#include "wallpaper/Screens.h"

#include <QImage>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace lumora::layershell {

// The helper's Wayland side: one background-layer surface per output, each
// showing its picture cover-scaled to the size the compositor gives it.
// Outputs that come later get a surface (and the picture) as they come;
// outputs that go take their surface with them.
class LayerShellClient {
public:
    LayerShellClient() = default;
    ~LayerShellClient();
    LayerShellClient(const LayerShellClient&) = delete;
    LayerShellClient& operator=(const LayerShellClient&) = delete;

    // Connects, binds the globals and waits until every output has its
    // surface configured. False, with `error` set, when there is no display
    // or the compositor offers no layer shell.
    bool Start(std::string& error);

    // For the helper's poll loop, which reads the events itself.
    wl_display* Display() const { return display_; }
    // Frees the buffers the compositor no longer reads, and the decoded
    // pictures: they are read again from their files when an output needs
    // them (it comes, grows or changes scale), so a large photo does not
    // stay in memory for the whole session.
    void DropReleasedBuffers();

    // What Show* return besides a count of outputs.
    static constexpr int kNoSuchOutput = -1;
    static constexpr int kUnreadable = -2;

    // Every output shows the picture in `path` from now on. Returns how many
    // show it, or kUnreadable (nothing changes then).
    int ShowEverywhere(const std::string& path);
    // The output named `name` shows the picture in `path`: 1 or 0, or
    // kNoSuchOutput or kUnreadable.
    int ShowOn(const std::string& name, const std::string& path);
    std::vector<MonitorInfo> Outputs() const;

private:
    struct Output {
        LayerShellClient* client = nullptr;
        uint32_t global = 0;
        wl_output* output = nullptr;
        std::string name;
        int32_t x = 0, y = 0;
        int32_t modeWidth = 0, modeHeight = 0;
        int32_t scale = 1;
        wl_surface* surface = nullptr;
        zwlr_layer_surface_v1* layer = nullptr;
        uint32_t width = 0, height = 0; // surface size from the last configure
        bool configured = false;
        std::string picture; // the file it shows
        bool drawn = false;  // `picture` is on screen at the current size
        std::unique_ptr<ShmBuffer> buffer;
        std::list<std::unique_ptr<ShmBuffer>> retired; // still read by the compositor
    };

    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    void AddOutput(uint32_t global, uint32_t version);
    void MakeSurface(Output& output);
    void DropSurface(Output& output);
    void DropOutput(Output& output);
    void Draw(Output& output);
    bool Roundtrip();

    static void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                           const char*, int32_t);
    static void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t);
    static void OnDone(void* data, wl_output*);
    static void OnScale(void* data, wl_output*, int32_t factor);
    static void OnName(void* data, wl_output*, const char* name);
    static void OnDescription(void* data, wl_output*, const char*);
    static void OnConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                            uint32_t height);
    static void OnClosed(void* data, zwlr_layer_surface_v1* layer);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    uint32_t compositorVersion_ = 0;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    bool started_ = false;
    std::list<Output> outputs_;
    // The decoded picture of the request or event being handled.
    const QImage& Picture(const std::string& path);

    std::string everywhere_; // what outputs that come later show
    // Pictures asked for by output name since the last ShowEverywhere, so an
    // output that goes and comes back gets its own again.
    std::map<std::string, std::string> byName_;
    std::string loadedPath_;
    QImage loaded_;
};

} // namespace lumora::layershell
