// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "StandInServices.h"

#include <cstring>
#include <string>

namespace lumora::test {

namespace {

// Each XML below is parsed by Register, which serves only its first interface; the properties are
// read-only, so no property setter is needed.
const char kLoginManagerXml[] = "<node><interface name='org.freedesktop.login1.Manager'>"
                                "<method name='GetSession'><arg type='s' direction='in'/>"
                                "<arg type='o' direction='out'/></method>"
                                "</interface></node>";
const char kLoginSessionXml[] = "<node><interface name='org.freedesktop.login1.Session'>"
                                "<property name='LockedHint' type='b' access='read'/>"
                                "</interface></node>";
const char kUPowerXml[] = "<node><interface name='org.freedesktop.UPower'>"
                          "<property name='OnBattery' type='b' access='read'/>"
                          "</interface></node>";
const char kPortalXml[] = "<node><interface name='org.freedesktop.portal.Settings'>"
                          "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                          "<arg type='v' direction='out'/></method>"
                          "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
                          "</interface></node>";
const char kSaverXml[] = "<node><interface name='org.freedesktop.ScreenSaver'>"
                         "<method name='GetActive'><arg type='b' direction='out'/></method>"
                         "<signal name='ActiveChanged'><arg type='b'/></signal>"
                         "</interface></node>";

// Returns null for an empty address, so a service on that bus is simply left out. It connects as a
// message-bus client so that RequestName and signal broadcasts go through the daemon.
GDBusConnection* Connect(const std::string& address)
{
    if (address.empty())
        return nullptr;
    return g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// One handler serves every registered object, so it dispatches on the method name alone. No name
// is shared between the interfaces, which is why the path can go unused.
void HandleCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<StandInServices*>(data);
    if (g_strcmp0(method, "GetSession") == 0) {
        const gchar* id = nullptr;
        // With "(&s)" the string points into `parameters` and is not copied; it stays valid only
        // for this call.
        g_variant_get(parameters, "(&s)", &id);
        // "auto" is the caller's own session, as logind resolves it.
        const std::string name = g_strcmp0(id, "auto") == 0 ? "_31" : id;
        // Only the two served session objects resolve. For example, "c2" gets NoSuchSession with
        // "c2" as its message, and "auto" becomes "_31".
        if (name != "_31" && name != "_32") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession", id);
            return;
        }
        const std::string object = "/org/freedesktop/login1/session/" + name;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", object.c_str()));
    } else if (g_strcmp0(method, "Read") == 0) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &ns, &key);
        // Any other namespace or key, such as appearance/accent-color, gets NotFound and no value.
        if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", key);
            return;
        }
        // The older Read wraps the value twice.
        GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->colorScheme));
        // The reply's type is (v) holding a variant that holds a uint32. SettingChanged, in
        // contrast, wraps the value only once.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
    } else if (g_strcmp0(method, "GetActive") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->saverActive));
    } else {
        (void)path;
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// LockedHint is chosen by path: any session path containing "_32" reads otherLockedHint, and every
// other path reads lockedHint. Unknown properties yield no value.
GVariant* GetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property,
    GError**, gpointer data)
{
    auto* self = static_cast<StandInServices*>(data);
    if (g_strcmp0(property, "LockedHint") == 0)
        return g_variant_new_boolean(std::strstr(path, "_32") ? self->otherLockedHint : self->lockedHint);
    if (g_strcmp0(property, "OnBattery") == 0)
        return g_variant_new_boolean(self->onBattery);
    return nullptr;
}

// There is no set_property entry; the XML marks every property read-only.
const GDBusInterfaceVTable kVTable = {HandleCall, GetProperty, nullptr, {}};

} // namespace

// Each Own runs even after an earlier failure, because the call is the left operand of &&; ok_
// only accumulates the result. Register clears ok_ itself when a registration fails.
StandInServices::StandInServices(Options options)
{
    system_ = Connect(options.systemBus);
    session_ = Connect(options.sessionBus);
    if (system_) {
        Register(system_, "/org/freedesktop/login1", kLoginManagerXml);
        Register(system_, "/org/freedesktop/login1/session/_31", kLoginSessionXml);
        Register(system_, "/org/freedesktop/login1/session/_32", kLoginSessionXml);
        ok_ = Own(system_, "org.freedesktop.login1") && ok_;
        Register(system_, "/org/freedesktop/UPower", kUPowerXml);
        ok_ = Own(system_, "org.freedesktop.UPower") && ok_;
    }
    if (session_) {
        if (options.portal) {
            Register(session_, "/org/freedesktop/portal/desktop", kPortalXml);
            ok_ = Own(session_, "org.freedesktop.portal.Desktop") && ok_;
        }
        Register(session_, "/org/freedesktop/ScreenSaver", kSaverXml);
        ok_ = Own(session_, "org.freedesktop.ScreenSaver") && ok_;
    }
    // A bus that was asked for but would not connect makes the object not Ok, while an empty
    // address is accepted. Example: systemBus "" and a session bus that connected leave ok_ as the
    // owns made it.
    ok_ = ok_ && (system_ || options.systemBus.empty()) && (session_ || options.sessionBus.empty());
}

// Objects are unregistered before their connections close, since each registration carries `this`
// as user data for the handlers.
StandInServices::~StandInServices()
{
    for (int i = 0; i < registrationCount_; ++i)
        g_dbus_connection_unregister_object(registrationBus_[i], registrations_[i]);
    for (GDBusConnection* bus : {system_, session_}) {
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }
}

// Per the D-Bus spec, flag 4 asks not to be queued, and reply 1 means this connection is now the
// primary owner. A failed or timed-out call (5 s) leaves result at 0, so Own returns false.
bool StandInServices::Own(GDBusConnection* bus, const char* name)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    return result == 1;
}

// The connection keeps its own reference to the interface info, so the parsed node can be released
// right after registering. At most six registrations are made, within the eight slots.
void StandInServices::Register(GDBusConnection* bus, const char* path, const char* xml)
{
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    const unsigned id = g_dbus_connection_register_object(bus, path, info->interfaces[0], &kVTable, this, nullptr,
        nullptr);
    g_dbus_node_info_unref(info);
    ok_ = ok_ && id != 0;
    registrations_[registrationCount_] = id;
    registrationBus_[registrationCount_++] = bus;
}

// Sends a broadcast PropertiesChanged on the system bus carrying one changed boolean and an empty
// invalidated list. Clients that cache properties update from this signal.
void StandInServices::EmitPropertyChanged(const char* path, const char* interface, const char* property,
    bool value)
{
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
    g_dbus_connection_emit_signal(system_, nullptr, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", interface, &changed, nullptr), nullptr);
}

// Any session name other than "_32" writes lockedHint, but the signal always goes to that name's
// path. For example, "_31" sets lockedHint and signals on .../session/_31.
void StandInServices::SetLockedHint(bool locked, const std::string& session)
{
    (session == "_32" ? otherLockedHint : lockedHint) = locked;
    const std::string path = "/org/freedesktop/login1/session/" + session;
    EmitPropertyChanged(path.c_str(), "org.freedesktop.login1.Session", "LockedHint", locked);
}

void StandInServices::SetOnBattery(bool value)
{
    onBattery = value;
    EmitPropertyChanged("/org/freedesktop/UPower", "org.freedesktop.UPower", "OnBattery", value);
}

// The field is stored before the signal is sent, so a client that calls Read when it sees the
// signal gets the new value.
void StandInServices::SetColorScheme(unsigned value)
{
    colorScheme = value;
    g_dbus_connection_emit_signal(session_, nullptr, "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(value)), nullptr);
}

// Like the other setters, it stores the value first, so GetActive agrees with the ActiveChanged
// just sent.
void StandInServices::SetSaverActive(bool active)
{
    saverActive = active;
    g_dbus_connection_emit_signal(session_, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "ActiveChanged", g_variant_new("(b)", active), nullptr);
}

} // namespace lumora::test
