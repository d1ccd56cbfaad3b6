// SPDX-License-Identifier: GPL-3.0-or-later
#include "LayerShellClient.h"

#include "CoverScale.h"

#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <wayland-client.h>

// The generated C header names a parameter "namespace".
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace lumora::layershell {

namespace {

// wl_output 4 names the output ("DP-1"); older ones only describe it.
constexpr uint32_t kOutputVersion = 4;
// wl_surface.set_buffer_scale came with wl_compositor 3, damage_buffer with 4.
constexpr uint32_t kCompositorVersion = 4;

} // namespace

// Each output goes first, because its surfaces and wl_output proxy were made from the globals
// destroyed below. The display is disconnected last because every proxy belongs to it. DropOutput
// erases the front element, so the loop ends when the list is empty. On a failed Start, whatever
// was bound is released here.
LayerShellClient::~LayerShellClient()
{
    while (!outputs_.empty())
        DropOutput(outputs_.front());
    if (layerShell_) {
        // Its destroy request came with version 3; before, the proxy just goes.
        if (zwlr_layer_shell_v1_get_version(layerShell_) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
            zwlr_layer_shell_v1_destroy(layerShell_);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layerShell_));
    }
    if (shm_)
        wl_shm_destroy(shm_);
    if (compositor_)
        wl_compositor_destroy(compositor_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_)
        wl_display_disconnect(display_);
}

// The first roundtrip makes OnGlobal bind the globals and add every output. Those outputs get no
// surface yet because started_ is false. Once the required globals are present, started_ is set,
// existing outputs get their surfaces here, and outputs that come later get theirs in AddOutput.
bool LayerShellClient::Start(std::string& error)
{
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        error = "cannot connect to the Wayland display";
        return false;
    }
    registry_ = wl_display_get_registry(display_);
    // Static because libwayland keeps the listener pointer for as long as the registry proxy
    // lives; `this` is what every registry callback receives as data.
    static const wl_registry_listener listener = {&LayerShellClient::OnGlobal, &LayerShellClient::OnGlobalRemove};
    wl_registry_add_listener(registry_, &listener, this);
    // When this returns, the server has announced every global present now and OnGlobal has run
    // for each one.
    if (!Roundtrip()) {
        error = "the Wayland display closed the connection";
        return false;
    }
    if (!compositor_ || !shm_) {
        error = "the compositor offers no wl_compositor or wl_shm";
        return false;
    }
    if (!layerShell_) {
        error = "the compositor offers no layer shell (zwlr_layer_shell_v1)";
        return false;
    }
    started_ = true;
    for (Output& output : outputs_)
        MakeSurface(output);
    // Brings the outputs' modes and names, then the surfaces' first configure.
    if (!Roundtrip() || !Roundtrip()) {
        error = "the Wayland display closed the connection";
        return false;
    }
    return true;
}

// wl_display_roundtrip blocks until the server has handled every request sent so far, dispatching
// events meanwhile, and returns -1 only on a connection error.
bool LayerShellClient::Roundtrip()
{
    return wl_display_roundtrip(display_) != -1;
}

// Only the first compositor, shm and layer shell offered are bound, and the null checks skip any
// later duplicates. Every wl_output gets its own Output.
void LayerShellClient::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                uint32_t version)
{
    auto* self = static_cast<LayerShellClient*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor_) {
        // The smaller of the offered version and 4 is used. A server at 6 gives 4, and one at 3
        // gives 3, which makes Draw use wl_surface_damage instead of damage_buffer.
        self->compositorVersion_ = std::min(version, kCompositorVersion);
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, self->compositorVersion_));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
        // Version 1 is enough for pools and XRGB8888 buffers, which every wl_shm supports.
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->layerShell_) {
        self->layerShell_ =
            static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        // The registry name is kept as Output::global so OnGlobalRemove can find this output when
        // its global goes.
        self->AddOutput(name, version);
    }
}

// A removed global that is no output, such as the shm, matches nothing and is ignored.
void LayerShellClient::OnGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* self = static_cast<LayerShellClient*>(data);
    for (Output& output : self->outputs_) {
        if (output.global == name) {
            // The loop returns at once because DropOutput erases the element the loop is standing
            // on.
            self->DropOutput(output);
            return;
        }
    }
}

void LayerShellClient::AddOutput(uint32_t global, uint32_t version)
{
    // std::list keeps each Output at a fixed address. That matters because &output is the listener
    // data for its wl_output and later its layer surface.
    Output& output = outputs_.emplace_back();
    output.client = this;
    output.global = global;
    // A generated name, for example "output-42" for global 42, kept until OnName brings the real
    // one. An output bound below version 4 never gets a name event and keeps it.
    output.name = "output-" + std::to_string(global);
    output.output = static_cast<wl_output*>(
        wl_registry_bind(registry_, global, &wl_output_interface, std::min(version, kOutputVersion)));
    static const wl_output_listener listener = {&OnGeometry, &OnMode, &OnDone, &OnScale, &OnName, &OnDescription};
    wl_output_add_listener(output.output, &listener, &output);
    // A new output starts with the everywhere picture. OnName switches it to its own picture if
    // byName_ has one for the name it reports.
    output.picture = everywhere_;
    // Before Start's checks, compositor_ or layerShell_ may still be null, so surfaces wait for
    // started_.
    if (started_)
        MakeSurface(output);
}

// The first commit carries no buffer and asks the compositor for a configure; Draw does nothing
// until OnConfigure has set configured.
void LayerShellClient::MakeSurface(Output& output)
{
    output.surface = wl_compositor_create_surface(compositor_);
    // Clicks on the desktop go to whatever lies below, as with the
    // compositor's own background.
    wl_region* none = wl_compositor_create_region(compositor_);
    // A region with nothing added is empty, so the surface takes no input.
    wl_surface_set_input_region(output.surface, none);
    wl_region_destroy(none);
    output.layer = zwlr_layer_shell_v1_get_layer_surface(
        layerShell_, output.surface, output.output, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wallpaper");
    static const zwlr_layer_surface_v1_listener listener = {&OnConfigure, &OnClosed};
    zwlr_layer_surface_v1_add_listener(output.layer, &listener, &output);
    // The whole output, under panels too: the compositor picks the size.
    zwlr_layer_surface_v1_set_anchor(output.layer,
        ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
            ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // A size of 0 on an axis anchored at both edges lets the compositor choose the size, which
    // arrives in OnConfigure.
    zwlr_layer_surface_v1_set_size(output.layer, 0, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(output.layer, -1);
    wl_surface_commit(output.surface);
}

// The layer surface is destroyed before the wl_surface it was made from. The Output stays in the
// list with null pointers, which is how OnDone knows to make a surface again. Configured and drawn
// are reset so the next surface waits for its own configure.
void LayerShellClient::DropSurface(Output& output)
{
    if (output.layer)
        zwlr_layer_surface_v1_destroy(output.layer);
    if (output.surface)
        wl_surface_destroy(output.surface);
    output.layer = nullptr;
    output.surface = nullptr;
    output.configured = false;
    output.drawn = false;
    output.buffer.reset();
    output.retired.clear();
}

// The reference dangles once remove_if has erased the element whose address matches, so callers
// must not touch it afterwards.
void LayerShellClient::DropOutput(Output& output)
{
    DropSurface(output);
    if (output.output) {
        if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output.output);
        else
            wl_output_destroy(output.output);
    }
    outputs_.remove_if([&](const Output& o) { return &o == &output; });
}

// Draw returns without effect unless the output is configured, has a picture, has a surface and is
// not yet drawn. The buffer is the surface size times the scale: a 1280×720 configure at scale 2
// gives 2560×1440 pixels.
void LayerShellClient::Draw(Output& output)
{
    if (!output.configured || output.picture.empty() || output.drawn || !output.surface)
        return;
    const QImage& picture = Picture(output.picture);
    if (picture.isNull())
        return;
    // The output scale applies only when wl_compositor 3 allows wl_surface_set_buffer_scale.
    // Otherwise the buffer is drawn at surface size.
    const int scale = std::max(1, compositorVersion_ >= 3 ? output.scale : 1);
    const int width = int(output.width) * scale;
    const int height = int(output.height) * scale;
    // The current buffer is reused only if it has the right size and the compositor has released
    // it. A busy one moves to retired, where DropReleasedBuffers frees it after its release, and a
    // fresh buffer is made.
    if (!output.buffer || output.buffer->Pixels().size() != QSize(width, height) || !output.buffer->Released()) {
        if (output.buffer && !output.buffer->Released())
            output.retired.push_back(std::move(output.buffer));
        output.buffer = std::make_unique<ShmBuffer>(shm_, width, height);
        // Without a buffer, drawn stays false, so the next done or configure event tries again.
        if (!output.buffer->Valid()) {
            output.buffer.reset();
            return;
        }
    }
    DrawCover(ReduceForCover(picture, QSize(width, height)), output.buffer->Pixels());
    if (compositorVersion_ >= 3)
        wl_surface_set_buffer_scale(output.surface, scale);
    wl_surface_attach(output.surface, output.buffer->Buffer(), 0, 0);
    // damage_buffer counts in buffer pixels and plain damage in surface units, so both cover the
    // whole surface.
    if (compositorVersion_ >= 4)
        wl_surface_damage_buffer(output.surface, 0, 0, width, height);
    else
        wl_surface_damage(output.surface, 0, 0, int32_t(output.width), int32_t(output.height));
    wl_surface_commit(output.surface);
    // Release comes back as an event. Until then the next Draw does not write into pixels the
    // compositor may be reading.
    output.buffer->MarkBusy();
    output.drawn = true;
}

// The cache holds one entry keyed by path. A failed read caches a null image for that path too, so
// the file is read again only after loadedPath_ is cleared.
const QImage& LayerShellClient::Picture(const std::string& path)
{
    if (path != loadedPath_) {
        QImageReader reader(QString::fromStdString(path));
        // Large photos are ordinary wallpapers; the limit still stops a bomb.
        reader.setAllocationLimit(1024);
        loaded_ = reader.read();
        loadedPath_ = path;
    }
    return loaded_;
}

// Only retired buffers the compositor has released are freed; each output's current buffer stays
// for reuse.
void LayerShellClient::DropReleasedBuffers()
{
    loaded_ = QImage();
    loadedPath_.clear();
    for (Output& output : outputs_)
        output.retired.remove_if([](const std::unique_ptr<ShmBuffer>& b) { return b->Released(); });
}

// The picture is decoded once up front, so a bad file changes nothing. Clearing byName_ means
// outputs that come back later show this picture, not an earlier per-name one. Outputs not yet
// configured draw when their configure arrives.
int LayerShellClient::ShowEverywhere(const std::string& path)
{
    // The same name as before may hold a new picture.
    loadedPath_.clear();
    if (Picture(path).isNull())
        return kUnreadable;
    everywhere_ = path;
    byName_.clear();
    for (Output& output : outputs_) {
        output.picture = path;
        output.drawn = false;
        Draw(output);
    }
    // The compositor has taken the commits, and outputs configured meanwhile
    // have drawn too.
    Roundtrip();
    // Runs after the roundtrip so release events received during it can free retired buffers.
    DropReleasedBuffers();
    // For example, with three outputs of which one is switched off and has no surface, this
    // returns 2.
    return int(std::count_if(outputs_.begin(), outputs_.end(), [](const Output& o) { return o.drawn; }));
}

// The name must match the output's current name, which is the generated "output-N" until OnName
// has run.
int LayerShellClient::ShowOn(const std::string& name, const std::string& path)
{
    auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const Output& o) { return o.name == name; });
    if (it == outputs_.end())
        return kNoSuchOutput;
    loadedPath_.clear();
    if (Picture(path).isNull())
        return kUnreadable;
    // The picture is recorded even when nothing can be drawn now (result 0). OnName gives it back
    // to an output that reports this name again.
    byName_[name] = path;
    it->picture = path;
    it->drawn = false;
    Draw(*it);
    Roundtrip();
    DropReleasedBuffers();
    // The output may have gone during the roundtrip.
    it = std::find_if(outputs_.begin(), outputs_.end(), [&](const Output& o) { return o.name == name; });
    return it != outputs_.end() && it->drawn ? 1 : 0;
}

// Sizes are in buffer pixels. A configured 1280×720 surface at scale 2 reports 2560×1440; an
// unconfigured output reports its current mode. Outputs with no known size are left out.
std::vector<MonitorInfo> LayerShellClient::Outputs() const
{
    std::vector<MonitorInfo> list;
    for (const Output& o : outputs_) {
        MonitorInfo m;
        m.name = o.name;
        const int scale = std::max(1, o.scale);
        m.x = o.x;
        m.y = o.y;
        m.width = o.configured ? int(o.width) * scale : o.modeWidth;
        m.height = o.configured ? int(o.height) * scale : o.modeHeight;
        m.scale = scale;
        if (m.width > 0 && m.height > 0)
            list.push_back(m);
    }
    return list;
}

void LayerShellClient::OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                                  const char*, const char*, int32_t)
{
    auto* o = static_cast<Output*>(data);
    // Only the position in the compositor's space is kept; the physical details are ignored.
    o->x = x;
    o->y = y;
}

void LayerShellClient::OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    auto* o = static_cast<Output*>(data);
    // Only the current mode counts; other advertised modes are ignored.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->modeWidth = width;
        o->modeHeight = height;
    }
}

// done ends each batch of output events. Scale or name changes made earlier in the batch cleared
// drawn, so the Draw call below repaints; it still returns early until the surface is configured.
void LayerShellClient::OnDone(void* data, wl_output*)
{
    auto* o = static_cast<Output*>(data);
    // An output whose surface the compositor closed (it was switched off)
    // announces itself again when it is back.
    if (!o->surface && o->client->started_)
        o->client->MakeSurface(*o);
    o->client->Draw(*o);
}

void LayerShellClient::OnScale(void* data, wl_output*, int32_t factor)
{
    auto* o = static_cast<Output*>(data);
    // Non-positive and unchanged factors are ignored.
    if (factor > 0 && factor != o->scale) {
        o->scale = factor;
        o->drawn = false; // drawn again at the new pixel size once "done" comes
    }
}

void LayerShellClient::OnName(void* data, wl_output*, const char* name)
{
    auto* o = static_cast<Output*>(data);
    // A null name is treated as empty.
    std::string clean(name ? name : "");
    // Names travel in tab-separated lines.
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    // An empty name keeps the generated one; the same name again changes nothing.
    if (clean.empty() || clean == o->name)
        return;
    o->name = clean;
    const auto own = o->client->byName_.find(clean);
    // With no picture stored for this name, the output keeps what it shows now.
    if (own != o->client->byName_.end()) {
        o->picture = own->second;
        o->drawn = false;
    }
}

void LayerShellClient::OnDescription(void*, wl_output*, const char*) {}

void LayerShellClient::OnConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                                   uint32_t height)
{
    auto* o = static_cast<Output*>(data);
    // The serial is acknowledged before any commit that uses this size, as the layer shell
    // requires.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    if (width == 0 || height == 0) {
        // Only a compositor that leaves the size to us sends 0: the mode,
        // in surface units.
        const int scale = std::max(1, o->scale);
        width = uint32_t(std::max(1, o->modeWidth / scale));
        height = uint32_t(std::max(1, o->modeHeight / scale));
    }
    // A repeated configure with the same size does not redraw.
    if (!o->configured || width != o->width || height != o->height)
        o->drawn = false;
    o->width = width;
    o->height = height;
    o->configured = true;
    o->client->Draw(*o);
}

void LayerShellClient::OnClosed(void* data, zwlr_layer_surface_v1*)
{
    // The compositor took the surface away (its output is going): ours must
    // go too. A new output brings a new surface.
    auto* o = static_cast<Output*>(data);
    // Only the surface goes; the Output and its wl_output stay, so OnDone can make a new surface
    // for it later.
    o->client->DropSurface(*o);
}

} // namespace lumora::layershell
