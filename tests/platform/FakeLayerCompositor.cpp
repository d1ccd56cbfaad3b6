// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeLayerCompositor.h"

#include "TempXdg.h"

#include <algorithm>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

// The generated C header names a parameter "namespace".
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-server-protocol.h"
#undef namespace

namespace lumora::test {

namespace {

// A fake Wayland compositor for tests. It serves a Unix socket in a temporary folder and offers
// wl_compositor, the wlr layer shell, shm, and any outputs the test adds. A worker thread runs the
// display's event loop under `mutex_`. Test-thread calls such as `AddOutput`, `RemoveOutput` and
// `SwitchOffAndOn` only queue closures with `Post`, and the worker runs them after its next
// dispatch. `State()` copies each output's recorded state under the same lock. Surfaces, layers
// and outputs point at each other through raw pointers, which the resource destructors clear
// before freeing.
struct OutputRec;
struct Layer;

// One per wl_surface resource, freed by the destroy callback set in create_surface.
struct Surface {
    wl_resource* resource = nullptr;
    wl_resource* pending = nullptr; // attached buffer not yet committed
    // Set by set_buffer_scale and never reset, so a scale carries over to every later commit.
    int pendingScale = 1;
    Layer* layer = nullptr;
};

// Ties a surface to the output it was requested on. `configured` makes only the first commit send
// a configure.
struct Layer {
    wl_resource* resource = nullptr;
    Surface* surface = nullptr;
    OutputRec* output = nullptr;
    bool configured = false;
};

// `state` is what `State()` reports. `resources` holds the bound wl_output resources, so
// `SwitchOffAndOn` can resend events and `RemoveOutput` can detach them.
struct OutputRec {
    std::string name;
    QSize mode;
    int scale = 1;
    wl_global* global = nullptr;
    std::vector<wl_resource*> resources;
    std::vector<Layer*> layers;
    FakeLayerCompositor::OutputState state;
};

// Shared by all layers and pre-incremented, so the first configure serial is 1.
uint32_t g_serial = 0;

// A second call returns at once because `output` is cleared. `CloseLayers` and the layer
// destructor can both reach the same layer.
void Unlink(Layer* layer)
{
    if (!layer->output)
        return;
    auto& v = layer->output->layers;
    v.erase(std::remove(v.begin(), v.end(), layer), v.end());
    layer->output->state.hasSurface = !v.empty();
    layer->output = nullptr;
}

void DestroyResource(wl_client*, wl_resource* r)
{
    wl_resource_destroy(r);
}

const struct wl_region_interface kRegion = {
    .destroy = DestroyResource,
    .add = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    .subtract = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
};

// On a layer's first commit, sends a configure sized as the mode divided by the scale. For
// example, 3840x2160 at scale 2 gives 1920x1080. An attached shm buffer then updates the output's
// buffer size, scale and commit count. Non-shm buffers, and surfaces without an output, are
// released but not counted.
void SurfaceCommit(wl_client*, wl_resource* r)
{
    auto* s = static_cast<Surface*>(wl_resource_get_user_data(r));
    Layer* layer = s->layer;
    OutputRec* out = layer ? layer->output : nullptr;
    // After `CloseLayers` unlinks a layer, `out` is null, so no configure is sent and nothing is
    // counted.
    if (layer && out && !layer->configured) {
        layer->configured = true;
        zwlr_layer_surface_v1_send_configure(layer->resource, ++g_serial, uint32_t(out->mode.width() / out->scale),
                                             uint32_t(out->mode.height() / out->scale));
    }
    if (s->pending) {
        if (wl_shm_buffer* shm = wl_shm_buffer_get(s->pending); shm && out) {
            out->state.buffer = QSize(wl_shm_buffer_get_width(shm), wl_shm_buffer_get_height(shm));
            out->state.bufferScale = s->pendingScale;
            ++out->state.commits;
        }
        // The pixels count as copied: the client may use the buffer again.
        wl_buffer_send_release(s->pending);
        s->pending = nullptr;
    }
}

const struct wl_surface_interface kSurface = {
    .destroy = DestroyResource,
    .attach =
        [](wl_client*, wl_resource* r, wl_resource* buffer, int32_t, int32_t) {
            // A later attach before commit replaces the earlier one. Attaching null leaves nothing
            // for commit to record.
            static_cast<Surface*>(wl_resource_get_user_data(r))->pending = buffer;
        },
    .damage = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    .frame = [](wl_client* c, wl_resource* r, uint32_t id) {
        // The callback fires at once with time 0 and is destroyed, so clients never wait on frame
        // pacing.
        wl_resource* cb = wl_resource_create(c, &wl_callback_interface, 1, id);
        wl_callback_send_done(cb, 0);
        wl_resource_destroy(cb);
    },
    .set_opaque_region = [](wl_client*, wl_resource*, wl_resource*) {},
    .set_input_region = [](wl_client*, wl_resource*, wl_resource*) {},
    .commit = SurfaceCommit,
    .set_buffer_transform = [](wl_client*, wl_resource*, int32_t) {},
    .set_buffer_scale =
        [](wl_client*, wl_resource* r, int32_t scale) {
            static_cast<Surface*>(wl_resource_get_user_data(r))->pendingScale = scale;
        },
    .damage_buffer = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    .offset = [](wl_client*, wl_resource*, int32_t, int32_t) {},
};

const struct wl_compositor_interface kCompositor = {
    .create_surface =
        [](wl_client* c, wl_resource* r, uint32_t id) {
            // The surface takes the version the client bound wl_compositor with, at most 4.
            wl_resource* res = wl_resource_create(c, &wl_surface_interface, wl_resource_get_version(r), id);
            auto* s = new Surface;
            s->resource = res;
            // Clears the layer's back pointer so the layer destructor won't touch the freed
            // surface.
            wl_resource_set_implementation(res, &kSurface, s, [](wl_resource* res) {
                auto* s = static_cast<Surface*>(wl_resource_get_user_data(res));
                if (s->layer)
                    s->layer->surface = nullptr;
                delete s;
            });
        },
    .create_region =
        [](wl_client* c, wl_resource*, uint32_t id) {
            wl_resource* res = wl_resource_create(c, &wl_region_interface, 1, id);
            wl_resource_set_implementation(res, &kRegion, nullptr, nullptr);
        },
};

const struct zwlr_layer_surface_v1_interface kLayerSurface = {
    .set_size = [](wl_client*, wl_resource*, uint32_t, uint32_t) {},
    .set_anchor = [](wl_client*, wl_resource*, uint32_t) {},
    .set_exclusive_zone = [](wl_client*, wl_resource*, int32_t) {},
    .set_margin = [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    .set_keyboard_interactivity = [](wl_client*, wl_resource*, uint32_t) {},
    .get_popup = [](wl_client*, wl_resource*, wl_resource*) {},
    .ack_configure = [](wl_client*, wl_resource*, uint32_t) {},
    .destroy = DestroyResource,
    .set_layer = [](wl_client*, wl_resource*, uint32_t) {},
};

const struct zwlr_layer_shell_v1_interface kLayerShell = {
    .get_layer_surface =
        [](wl_client* c, wl_resource* r, uint32_t id, wl_resource* surface, wl_resource* output, uint32_t,
           const char*) {
            // A null output leaves the layer unlinked. Its commits then send no configure and
            // record nothing.
            wl_resource* res =
                wl_resource_create(c, &zwlr_layer_surface_v1_interface, wl_resource_get_version(r), id);
            auto* layer = new Layer;
            layer->resource = res;
            layer->surface = static_cast<Surface*>(wl_resource_get_user_data(surface));
            layer->surface->layer = layer;
            layer->output = output ? static_cast<OutputRec*>(wl_resource_get_user_data(output)) : nullptr;
            if (layer->output) {
                layer->output->layers.push_back(layer);
                layer->output->state.hasSurface = true;
            }
            // Unlinks the layer from its output, updating hasSurface, and clears the surface's
            // pointer to it.
            wl_resource_set_implementation(res, &kLayerSurface, layer, [](wl_resource* res) {
                auto* layer = static_cast<Layer*>(wl_resource_get_user_data(res));
                Unlink(layer);
                if (layer->surface)
                    layer->surface->layer = nullptr;
                delete layer;
            });
        },
    .destroy = DestroyResource,
};

const struct wl_output_interface kOutput = {
    .release = DestroyResource,
};

// The refresh is in mHz, so 60000 is 60 Hz. Scale, name and done go out only if the bound version
// has them.
void SendOutput(wl_resource* res, const OutputRec& o)
{
    const int v = wl_resource_get_version(res);
    wl_output_send_geometry(res, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake", "fake", WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(res, WL_OUTPUT_MODE_CURRENT, o.mode.width(), o.mode.height(), 60000);
    if (v >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(res, o.scale);
    if (v >= WL_OUTPUT_NAME_SINCE_VERSION)
        wl_output_send_name(res, o.name.c_str());
    if (v >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(res);
}

void BindOutput(wl_client* c, void* data, uint32_t version, uint32_t id)
{
    auto* o = static_cast<OutputRec*>(data);
    // Capped at 4 to match the version the output global advertises.
    wl_resource* res = wl_resource_create(c, &wl_output_interface, int(std::min(version, 4u)), id);
    o->resources.push_back(res);
    wl_resource_set_implementation(res, &kOutput, o, [](wl_resource* res) {
        // User data is null after `RemoveOutput`, so the erase is skipped for a record that is
        // already deleted.
        if (auto* o = static_cast<OutputRec*>(wl_resource_get_user_data(res)))
            o->resources.erase(std::remove(o->resources.begin(), o->resources.end(), res), o->resources.end());
    });
    SendOutput(res, *o);
}

// Closes the output's layer surfaces, as a compositor does for an output
// that goes or is switched off.
void CloseLayers(OutputRec* o)
{
    // Iterates over a copy because `Unlink` erases from `o->layers` inside the loop.
    const std::vector<Layer*> layers = o->layers;
    for (Layer* layer : layers) {
        // The layer resource itself stays alive until the client destroys it.
        zwlr_layer_surface_v1_send_closed(layer->resource);
        Unlink(layer);
    }
}

} // namespace

// Owns the `OutputRec` records. They are deleted by `RemoveOutput` or the destructor.
struct FakeLayerCompositor::Impl {
    std::vector<OutputRec*> outputs;
};

FakeLayerCompositor::FakeLayerCompositor()
    : impl_(new Impl)
{
    // Any socket failure returns early with no thread started and `socket_` left empty, so posted
    // work never runs.
    folder_ = MakeTempFolder("compositor");
    display_ = wl_display_create();
    wl_display_init_shm(display_);
    wl_global_create(display_, &wl_compositor_interface, 4, nullptr, [](wl_client* c, void*, uint32_t v, uint32_t id) {
        wl_resource* res = wl_resource_create(c, &wl_compositor_interface, int(std::min(v, 4u)), id);
        wl_resource_set_implementation(res, &kCompositor, nullptr, nullptr);
    });
    wl_global_create(display_, &zwlr_layer_shell_v1_interface, 1, nullptr,
                     [](wl_client* c, void*, uint32_t, uint32_t id) {
                         wl_resource* res = wl_resource_create(c, &zwlr_layer_shell_v1_interface, 1, id);
                         wl_resource_set_implementation(res, &kLayerShell, nullptr, nullptr);
                     });
    const std::string path = folder_ + "/wayland-fake";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit sun_path with room for a terminating null. `addr` is zeroed, so the copy
    // below needs no null of its own.
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return;
    path.copy(addr.sun_path, path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        wl_display_add_socket_fd(display_, fd) != 0) {
        ::close(fd);
        return;
    }
    socket_ = path;
    // The thread starts only after every global and the socket are in place.
    thread_ = std::thread([this] { Run(); });
}

FakeLayerCompositor::~FakeLayerCompositor()
{
    // The loop checks `stop_` once per turn, so the join waits at most about one 10 ms dispatch.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // Clients go first so resource destructors run while the `OutputRec` records they touch still
    // exist.
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    for (OutputRec* o : impl_->outputs)
        delete o;
    delete impl_;
}

// Work runs on the compositor thread after its next dispatch, in the order it was posted.
void FakeLayerCompositor::Post(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
}

void FakeLayerCompositor::Run()
{
    wl_event_loop* loop = wl_display_get_event_loop(display_);
    // Everything the handlers touch is under the lock, which State() takes:
    // it waits at most one 10 ms turn.
    while (!stop_) {
        std::lock_guard lock(mutex_);
        // The lock is held during the wait, which is why `State()` can block for up to 10 ms.
        wl_event_loop_dispatch(loop, 10);
        for (auto& w : pending_)
            w();
        pending_.clear();
        // Flushes the events that handlers and posted work produced during this turn.
        wl_display_flush_clients(display_);
    }
}

// The output exists only once the worker runs this closure. A `State()` call before that won't
// show it.
void FakeLayerCompositor::AddOutput(const std::string& name, QSize mode, int scale)
{
    Post([this, name, mode, scale] {
        auto* o = new OutputRec;
        o->name = name;
        o->mode = mode;
        o->scale = scale;
        o->global = wl_global_create(display_, &wl_output_interface, 4, o, BindOutput);
        impl_->outputs.push_back(o);
    });
}

void FakeLayerCompositor::RemoveOutput(const std::string& name)
{
    Post([this, name] {
        // Only the first output with this name is removed.
        auto it = std::find_if(impl_->outputs.begin(), impl_->outputs.end(), [&](OutputRec* o) { return o->name == name; });
        if (it == impl_->outputs.end())
            return;
        OutputRec* o = *it;
        CloseLayers(o);
        // Destroying the global stops new binds. Nulling user data on the existing resources keeps
        // their destructors from touching the deleted record.
        wl_global_destroy(o->global);
        for (wl_resource* res : o->resources)
            wl_resource_set_user_data(res, nullptr);
        impl_->outputs.erase(it);
        delete o;
    });
}

void FakeLayerCompositor::SwitchOffAndOn(const std::string& name)
{
    // Applies to every output with this name. Closing the layers and re-announcing the output
    // happen within one loop turn.
    Post([this, name] {
        for (OutputRec* o : impl_->outputs) {
            if (o->name != name)
                continue;
            CloseLayers(o);
            for (wl_resource* res : o->resources)
                SendOutput(res, *o);
        }
    });
}

std::map<std::string, FakeLayerCompositor::OutputState> FakeLayerCompositor::State()
{
    // Returns a copy, keyed by name. With duplicate names, the later output in the list wins.
    std::map<std::string, OutputState> state;
    std::lock_guard lock(mutex_);
    for (OutputRec* o : impl_->outputs)
        state[o->name] = o->state;
    return state;
}

} // namespace lumora::test
