// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "DBusSessionState.h"

#include "Trace.h"
#include "X11FullScreen.h"

#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginSession[] = "org.freedesktop.login1.Session";
constexpr char kUPower[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
// Namespace of the portal setting read at start and matched in SettingChanged.
constexpr char kAppearance[] = "org.freedesktop.appearance";
// A service that does not answer in this time is taken as missing.
constexpr int kCallTimeoutMs = 5000;

// An empty address takes the shared bus of the fallback type; any other opens a private connection
// that authenticates as client and registers with the bus, and the fallback type then only labels
// the trace. Failure traces the error and returns null.
GDBusConnection* Connect(const std::string& address, GBusType fallback)
{
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    if (address.empty()) {
        bus = g_bus_get_sync(fallback, nullptr, &error);
    } else {
        bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    }
    if (!bus) {
        Trace("session: no %s bus: %s", fallback == G_BUS_TYPE_SYSTEM ? "system" : "session",
            error ? error->message : "?");
        g_clear_error(&error);
    }
    return bus;
}

// Values come wrapped in one variant, and the portal's older Read in two.
GVariant* Unwrap(GVariant* value)
{
    GVariant* v = g_variant_ref(value);
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    return v;
}

// Anything but a boolean after unwrapping counts as false, the harmless value for both locked and
// on battery.
bool BoolOf(GVariant* value)
{
    GVariant* v = Unwrap(value);
    const bool result = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    if (v)
        g_variant_unref(v);
    return result;
}

// Takes the number as uint32 or int32; 1 is dark, 2 light, and 0, any other number or any other
// type is no preference. Example: u 7 gives NoPreference.
ColorScheme SchemeOf(GVariant* value)
{
    GVariant* v = Unwrap(value);
    long n = 0;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
        n = g_variant_get_uint32(v);
    else if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
        n = g_variant_get_int32(v);
    if (v)
        g_variant_unref(v);
    return n == 1 ? ColorScheme::Dark : n == 2 ? ColorScheme::Light : ColorScheme::NoPreference;
}

// What an asynchronous call hands back: the object, or nothing once the
// object went (its cancellable then ends the call). Allocated by GLib like
// the call it travels with: a call still under way when the program ends
// without running the main loop again is GLib's, not ours, to free.
struct Pending {
    // Never dereferenced once the call was cancelled.
    DBusSessionState* self;
    // Gets the reply's first child, borrowed only while the handler runs.
    void (*handler)(DBusSessionState*, GVariant*);
    // Optional; runs on any failure except cancellation.
    void (*failed)(DBusSessionState*);
};

// cancel_ is cancelled only by the destructor, so a cancelled call means self is gone and only the
// record is freed. Any other outcome, success or failure, counts as an answer before handler or
// failed runs, which tests wait on through Answers().
void CallDone(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        g_free(pending);
        return;
    }
    pending->self->CountAnswer();
    if (reply) {
        GVariant* first = g_variant_get_child_value(reply, 0);
        pending->handler(pending->self, first);
        g_variant_unref(first);
        g_variant_unref(reply);
    } else {
        if (pending->failed)
            pending->failed(pending->self);
        g_clear_error(&error);
    }
    g_free(pending);
}

// Allocated with g_new0 and freed with g_free by CallDone on each of its paths, once per call.
Pending* NewPending(DBusSessionState* self, void (*handler)(DBusSessionState*, GVariant*),
    void (*failed)(DBusSessionState*) = nullptr)
{
    Pending* pending = g_new0(Pending, 1);
    *pending = Pending{self, handler, failed};
    return pending;
}

// NO_AUTO_START keeps the bus from launching a service that is not running, so such a call fails
// and the value stays at its default. No reply type is given, so handlers check types themselves.
void Call(GDBusConnection* bus, GCancellable* cancel, const char* name, const char* path, const char* interface,
    const char* method, GVariant* parameters, Pending* pending)
{
    g_dbus_connection_call(bus, name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kCallTimeoutMs, cancel, CallDone, pending);
}

// The signal carries interface name, changed dictionary and invalidated list; the name is
// borrowed, the two containers are new references released after the handler.
void PropertiesChanged(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
    GVariant* parameters, gpointer self)
{
    auto* state = static_cast<DBusSessionState*>(self);
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    GVariant* invalidated = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, &invalidated);
    state->OnPropertiesChanged(path, interface, changed, invalidated);
    g_variant_unref(changed);
    g_variant_unref(invalidated);
}

// Subscribed without a sender, so any service emitting ActiveChanged on either screen-saver
// interface is heard.
void SaverActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
    GVariant* parameters, gpointer self)
{
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        gboolean active = FALSE;
        g_variant_get(parameters, "(b)", &active);
        static_cast<DBusSessionState*>(self)->OnSaverActive(active);
    }
}

void SettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
    gpointer self)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The v format yields the inner value as a new reference with one layer stripped; SchemeOf
    // strips any left.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0)
        static_cast<DBusSessionState*>(self)->OnPortalScheme(value);
    g_variant_unref(value);
}

void GnomeSchemeChanged(GSettings*, const gchar*, gpointer self)
{
    static_cast<DBusSessionState*>(self)->OnGnomeSchemeChanged();
}

} // namespace

DBusSessionState::DBusSessionState()
    : DBusSessionState(Options{})
{
}

// cancel_ exists before any call starts. A missing system bus leaves locked and battery at their
// defaults; without a session bus no portal can answer, so the GNOME key is tried at once.
DBusSessionState::DBusSessionState(Options options)
    : options_(std::move(options))
    , cancel_(g_cancellable_new())
    , fullScreen_(std::make_unique<X11FullScreen>(options_.x11Display))
{
    system_ = Connect(options_.systemBusAddress, G_BUS_TYPE_SYSTEM);
    session_ = Connect(options_.sessionBusAddress, G_BUS_TYPE_SESSION);
    if (system_)
        WatchSystemBus();
    if (session_)
        WatchSessionBus();
    else
        OnPortalFailed();
}

DBusSessionState::~DBusSessionState()
{
    // Cancelling first makes each call still under way end as cancelled, so CallDone frees its
    // record without reaching this object.
    g_cancellable_cancel(cancel_);
    // The first two subscriptions belong to the system bus only when it connected; otherwise all
    // are the session bus's. Example: no system bus gives three session subscriptions at 0, 1 and
    // 2.
    for (int i = 0; i < subscriptionCount_; ++i)
        g_dbus_connection_signal_unsubscribe(i < 2 && system_ ? system_ : session_, subscriptions_[i]);
    if (gnomeInterface_) {
        // Disconnected before the unref so no changed signal reaches a destroyed object.
        g_signal_handlers_disconnect_by_data(gnomeInterface_, this);
        g_object_unref(gnomeInterface_);
    }
    if (system_)
        g_object_unref(system_);
    if (session_)
        g_object_unref(session_);
    g_object_unref(cancel_);
}

void DBusSessionState::WatchSystemBus()
{
    // The first two subscriptions are on the system bus (see the destructor).
    subscriptions_[subscriptionCount_++] = g_dbus_connection_signal_subscribe(system_, kLogin, kProperties,
        "PropertiesChanged", nullptr, kLoginSession, G_DBUS_SIGNAL_FLAGS_NONE, PropertiesChanged, this, nullptr);
    subscriptions_[subscriptionCount_++] = g_dbus_connection_signal_subscribe(system_, kUPower, kProperties,
        "PropertiesChanged", kUPowerPath, kUPower, G_DBUS_SIGNAL_FLAGS_NONE, PropertiesChanged, this, nullptr);

    std::string id = options_.loginSessionId;
    if (id.empty()) {
        const char* env = std::getenv("XDG_SESSION_ID");
        // "auto" asks logind for the session of the calling process.
        id = env && *env ? env : "auto";
    }
    // The lock state arrives in two hops: GetSession returns the session's object path, then
    // OnLoginSession reads LockedHint from it.
    Call(system_, cancel_, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
        g_variant_new("(s)", id.c_str()),
        NewPending(this, [](DBusSessionState* s, GVariant* v) { s->OnLoginSession(v); }));
    ReadProperty(system_, kUPower, kUPowerPath, kUPower, "OnBattery",
        [](DBusSessionState* s, GVariant* v) { s->OnBatteryValue(v); });
}

void DBusSessionState::WatchSessionBus()
{
    for (const char* saver : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
        subscriptions_[subscriptionCount_++] = g_dbus_connection_signal_subscribe(session_, nullptr, saver,
            "ActiveChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, SaverActiveChanged, this, nullptr);
    }
    subscriptions_[subscriptionCount_++] = g_dbus_connection_signal_subscribe(session_, kPortal, kPortalSettings,
        "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, SettingChanged, this, nullptr);

    // Only the freedesktop screen saver is asked at start; the GNOME one is heard through its
    // signal alone.
    Call(session_, cancel_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", "GetActive", nullptr,
        NewPending(this, [](DBusSessionState* s, GVariant* v) { s->OnSaverActive(BoolOf(v)); }));
    // A failing Read, a missing portal included, turns to the GNOME key instead.
    Call(session_, cancel_, kPortal, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", kAppearance, "color-scheme"),
        NewPending(this, [](DBusSessionState* s, GVariant* v) { s->OnPortalScheme(v); },
            [](DBusSessionState* s) { s->OnPortalFailed(); }));
}

// Properties.Get replies (v), so the handler gets a variant that BoolOf unwraps.
void DBusSessionState::ReadProperty(GDBusConnection* bus, const char* name, const char* path,
    const char* interface, const char* property, void (*handler)(DBusSessionState*, GVariant*))
{
    Call(bus, cancel_, name, path, kProperties, "Get", g_variant_new("(ss)", interface, property),
        NewPending(this, handler));
}

void DBusSessionState::OnLoginSession(GVariant* result)
{
    // A reply of another type leaves the path empty, so locked then follows the screen saver alone
    // and every login signal is dropped.
    if (!g_variant_is_of_type(result, G_VARIANT_TYPE_OBJECT_PATH))
        return;
    loginSessionPath_ = g_variant_get_string(result, nullptr);
    ReadProperty(system_, kLogin, loginSessionPath_.c_str(), kLoginSession, "LockedHint",
        [](DBusSessionState* s, GVariant* v) { s->OnLockedHint(v); });
}

void DBusSessionState::OnLockedHint(GVariant* value)
{
    const bool locked = BoolOf(value);
    // Each handler notifies only on a real change; IsLocked is the OR of this flag and
    // saverActive_.
    if (locked == lockedHint_)
        return;
    lockedHint_ = locked;
    NotifyChanged();
}

void DBusSessionState::OnSaverActive(bool active)
{
    if (active == saverActive_)
        return;
    saverActive_ = active;
    NotifyChanged();
}

void DBusSessionState::OnBatteryValue(GVariant* value)
{
    const bool battery = BoolOf(value);
    if (battery == onBattery_)
        return;
    onBattery_ = battery;
    NotifyChanged();
}

void DBusSessionState::SetScheme(ColorScheme scheme)
{
    if (scheme == scheme_)
        return;
    scheme_ = scheme;
    NotifyChanged();
}

void DBusSessionState::OnPortalScheme(GVariant* value)
{
    SetScheme(SchemeOf(value));
}

void DBusSessionState::OnPortalFailed()
{
    // Once gnomeInterface_ is set, later calls return at once. Without the option, the schema or
    // its color-scheme key, the scheme stays NoPreference.
    if (!options_.gnomeSchemeFallback || gnomeInterface_)
        return;
    // g_settings_new aborts on a schema that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema)
        return;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        gnomeInterface_ = g_settings_new_full(schema, nullptr, nullptr);
        g_signal_connect(gnomeInterface_, "changed::color-scheme", G_CALLBACK(GnomeSchemeChanged), this);
        // Reads the current value now, since the changed signal fires only on later changes.
        OnGnomeSchemeChanged();
    }
    g_settings_schema_unref(schema);
}

void DBusSessionState::OnGnomeSchemeChanged()
{
    gchar* value = g_settings_get_string(gnomeInterface_, "color-scheme");
    // Any other value, such as "default", is no preference.
    const ColorScheme scheme = g_strcmp0(value, "prefer-dark") == 0 ? ColorScheme::Dark
        : g_strcmp0(value, "prefer-light") == 0                      ? ColorScheme::Light
                                                                     : ColorScheme::NoPreference;
    g_free(value);
    SetScheme(scheme);
}

void DBusSessionState::OnPropertiesChanged(const char* path, const char* interface, GVariant* changed,
    GVariant* invalidated)
{
    const bool login = g_strcmp0(interface, kLoginSession) == 0;
    // Other sessions of the seat report their own lock state.
    if (login && (loginSessionPath_.empty() || loginSessionPath_ != path))
        return;
    const char* property = login ? "LockedHint" : g_strcmp0(interface, kUPower) == 0 ? "OnBattery" : nullptr;
    if (!property)
        return;
    // A value in the changed dictionary is used directly; a property only listed as invalidated is
    // read again with Get. Example: UPower listing OnBattery as invalidated triggers a new read.
    GVariant* value = g_variant_lookup_value(changed, property, nullptr);
    if (value) {
        if (login)
            OnLockedHint(value);
        else
            OnBatteryValue(value);
        g_variant_unref(value);
        return;
    }
    // The returned array holds borrowed strings, so only the array itself is freed.
    const gchar** names = g_variant_get_strv(invalidated, nullptr);
    bool stale = false;
    for (const gchar** n = names; n && *n; ++n)
        stale = stale || std::strcmp(*n, property) == 0;
    g_free(names);
    if (!stale)
        return;
    if (login && !loginSessionPath_.empty())
        ReadProperty(system_, kLogin, loginSessionPath_.c_str(), kLoginSession, "LockedHint",
            [](DBusSessionState* s, GVariant* v) { s->OnLockedHint(v); });
    else if (!login)
        ReadProperty(system_, kUPower, kUPowerPath, kUPower, "OnBattery",
            [](DBusSessionState* s, GVariant* v) { s->OnBatteryValue(v); });
}

bool DBusSessionState::IsFullScreen()
{
    // Asked of the X11 display on each call, never cached.
    return fullScreen_->AnyWindowFullScreen();
}

std::unique_ptr<SessionState> CreateSessionState()
{
    // Default options: the user's buses, $XDG_SESSION_ID and $DISPLAY, with the GNOME fallback on.
    return std::make_unique<DBusSessionState>();
}

} // namespace lumora
