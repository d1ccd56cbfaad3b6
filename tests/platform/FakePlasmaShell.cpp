// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "FakePlasmaShell.h"

namespace lumora::test {

namespace {

const char kIntrospection[] = "<node>"
                              "  <interface name='org.kde.PlasmaShell'>"
                              "    <method name='evaluateScript'>"
                              "      <arg type='s' name='script' direction='in'/>"
                              "      <arg type='s' name='output' direction='out'/>"
                              "    </method>"
                              "  </interface>"
                              "</node>";

// Serves D-Bus calls on /PlasmaShell: any method other than evaluateScript gets an UnknownMethod
// error, and the script text goes through Evaluate, whose string becomes the single reply
// argument.
void HandleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    if (g_strcmp0(method, "evaluateScript") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    const gchar* script = nullptr;
    // With "&s" the pointer borrows from `parameters` and is only valid during this call; Evaluate
    // copies it into a std::string.
    g_variant_get(parameters, "(&s)", &script);
    const std::string output = static_cast<FakePlasmaShell*>(self)->Evaluate(script);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", output.c_str()));
}

// Only method calls are handled; the property getter and setter are left null.
const GDBusInterfaceVTable kVTable = {HandleCall, nullptr, nullptr, {}};

} // namespace

FakePlasmaShell::~FakePlasmaShell()
{
    Stop();
}

bool FakePlasmaShell::Start()
{
    // The promise is filled on the service thread once the name request has an answer; Start waits
    // for it up to ten seconds and, on a timeout or a false answer, calls Stop so that the thread
    // is joined before `ready` leaves scope.
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    thread_ = std::thread([this, &ready] { Run(&ready); });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !started.get()) {
        Stop();
        return false;
    }
    return true;
}

void FakePlasmaShell::Run(std::promise<bool>* ready)
{
    // A context of its own, pushed as this thread's default before the connection is made, so the
    // connection's incoming calls are dispatched from this thread's loop and not from the test's
    // thread.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A connection opened from the session address rather than the shared bus singleton, so that
    // closing it at the end drops the name for this fake alone.
    GDBusConnection* bus = address
        ? g_dbus_connection_new_for_address_sync(address,
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                  | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, &error)
        : nullptr;
    g_free(address);
    bool ok = false;
    guint registration = 0;
    if (bus) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        registration = g_dbus_connection_register_object(bus, "/PlasmaShell", info->interfaces[0], &kVTable, this,
            nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.plasmashell", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // Any other answer, such as the name already being owned by another process, leaves
            // `ok` false and Start reports failure.
            ok = result == 1; // primary owner
            g_variant_unref(reply);
        }
    }
    if (error)
        g_error_free(error);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without success the loop is not published, so Stop posts no quit and only joins, while
        // this thread goes straight on to its cleanup.
        loop_ = ok ? loop : nullptr;
    }
    ready->set_value(ok);
    if (ok)
        g_main_loop_run(loop);
    if (bus) {
        if (registration)
            g_dbus_connection_unregister_object(bus, registration);
        // Reached after the loop quits or when startup failed; the object is unregistered before
        // the connection is closed and released.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void FakePlasmaShell::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a published loop gets the quit; Stop may run twice (explicitly and from the
        // destructor) and the second time finds loop_ null and just joins, or does nothing once
        // the thread is joined.
        if (loop_) {
            // From an idle source, so that a quit before the loop runs is not lost.
            GSource* source = g_idle_source_new();
            g_source_set_callback(
                source,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_, nullptr);
            g_source_attach(source, g_main_loop_get_context(loop_));
            g_source_unref(source);
        }
        loop_ = nullptr;
    }
    if (thread_.joinable())
        thread_.join();
}

// Returns a copy taken under the lock, since the service thread may be appending at the same time.
std::vector<std::string> FakePlasmaShell::Scripts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts_;
}

void FakePlasmaShell::SetReadOutput(const std::string& output)
{
    std::lock_guard<std::mutex> lock(mutex_);
    readOutput_ = output;
}

void FakePlasmaShell::SetResponder(std::function<std::string(const std::string&)> run)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(run);
}

std::string FakePlasmaShell::Evaluate(const std::string& script)
{
    // The responder is copied under the lock and called outside it, so a responder that calls
    // Scripts or SetReadOutput does not block on the non-recursive mutex.
    std::function<std::string(const std::string&)> run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_.push_back(script);
        run = responder_;
    }
    if (run)
        return run(script);
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a responder, scripts containing "readConfig" get the chosen read text and every
    // other script gets an empty reply.
    return script.find("readConfig") != std::string::npos ? readOutput_ : std::string();
}

} // namespace lumora::test
