// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "MutterMonitors.h"

#include "Trace.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace lumora {

namespace {

// Pixel size of one mode.
struct ModeSize {
    int width = 0;
    int height = 0;
};

// The current mode's pixels of each connector.
std::map<std::string, ModeSize> CurrentModes(GVariant* monitors)
{
    // Keyed by connector name; a monitor with no mode marked current gets no entry.
    std::map<std::string, ModeSize> sizes;
    GVariantIter it;
    g_variant_iter_init(&it, monitors);
    while (GVariant* monitor = g_variant_iter_next_value(&it)) {
        const gchar* connector = nullptr;
        GVariant* ids = g_variant_get_child_value(monitor, 0);
        // "&s" borrows the string from `ids`, which stays referenced until after the inner loop
        // that uses it.
        g_variant_get_child(ids, 0, "&s", &connector);
        GVariant* modes = g_variant_get_child_value(monitor, 1);
        GVariantIter mi;
        g_variant_iter_init(&mi, modes);
        while (GVariant* mode = g_variant_iter_next_value(&mi)) {
            gint32 w = 0, h = 0;
            // In a mode tuple (siiddada{sv}), children 1 and 2 are width and height, child 6 the
            // properties.
            g_variant_get_child(mode, 1, "i", &w);
            g_variant_get_child(mode, 2, "i", &h);
            GVariant* props = g_variant_get_child_value(mode, 6);
            gboolean current = FALSE;
            g_variant_lookup(props, "is-current", "b", &current);
            if (current && connector)
                sizes[connector] = {w, h};
            g_variant_unref(props);
            g_variant_unref(mode);
        }
        g_variant_unref(modes);
        g_variant_unref(ids);
        g_variant_unref(monitor);
    }
    return sizes;
}

std::vector<MonitorInfo> FromState(GVariant* state)
{
    // Checking the whole signature first makes every later child index and format valid; any other
    // shape gives an empty list.
    if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")))
        return {};
    GVariant* monitors = g_variant_get_child_value(state, 1);
    GVariant* logical = g_variant_get_child_value(state, 2);
    GVariant* properties = g_variant_get_child_value(state, 3);
    const std::map<std::string, ModeSize> sizes = CurrentModes(monitors);
    // Absent layout-mode keeps 1 (logical); only 2 means physical coordinates.
    guint32 layoutMode = 1; // logical
    g_variant_lookup(properties, "layout-mode", "u", &layoutMode);
    const bool physical = layoutMode == 2;

    struct Logical {
        MonitorInfo info;
        int lx, ly;
    };
    std::vector<Logical> found;
    // Starts at 1.0, so scales below 1 never lower the multiplier.
    double largest = 1.0;
    GVariantIter it;
    g_variant_iter_init(&it, logical);
    while (GVariant* lm = g_variant_iter_next_value(&it)) {
        gint32 x = 0, y = 0;
        gdouble scale = 1.0;
        guint32 transform = 0;
        gboolean primary = FALSE;
        g_variant_get_child(lm, 0, "i", &x);
        g_variant_get_child(lm, 1, "i", &y);
        g_variant_get_child(lm, 2, "d", &scale);
        g_variant_get_child(lm, 3, "u", &transform);
        g_variant_get_child(lm, 4, "b", &primary);
        GVariant* connectors = g_variant_get_child_value(lm, 5);
        // A logical monitor with several connectors (mirrored) takes its size from the first only.
        if (g_variant_n_children(connectors) > 0) {
            GVariant* first = g_variant_get_child_value(connectors, 0);
            const gchar* connector = nullptr;
            g_variant_get_child(first, 0, "&s", &connector);
            // A connector without a current mode, or a scale that is not positive, drops the
            // logical monitor.
            const auto size = connector ? sizes.find(connector) : sizes.end();
            if (size != sizes.end() && scale > 0) {
                Logical l{};
                l.info.name = connector;
                l.info.width = size->second.width;
                l.info.height = size->second.height;
                // 90 and 270 degrees, flipped or not, turn the mode on its side.
                if (transform % 2 == 1)
                    std::swap(l.info.width, l.info.height);
                l.info.scale = scale;
                l.info.primary = primary;
                l.lx = x;
                l.ly = y;
                largest = std::max(largest, scale);
                found.push_back(l);
            }
            g_variant_unref(first);
        }
        g_variant_unref(connectors);
        g_variant_unref(lm);
    }
    g_variant_unref(properties);
    g_variant_unref(logical);
    g_variant_unref(monitors);

    std::vector<MonitorInfo> out;
    for (Logical& l : found) {
        MonitorInfo m = l.info;
        // Logical layout: positions are logical, so times largest; sizes are mode pixels times
        // largest/scale. Example: A 3840x2160 scale 2 at (0,0), B 1920x1080 scale 1 at logical
        // (1920,0): largest 2, A stays 3840x2160 at 0, B becomes 3840x2160 at x 3840.
        if (!physical) {
            const double factor = largest / m.scale;
            m.x = int(std::lround(l.lx * largest));
            m.y = int(std::lround(l.ly * largest));
            m.width = int(std::lround(m.width * factor));
            m.height = int(std::lround(m.height * factor));
        } else {
            // Physical layout: positions are already pixels, and sizes keep the mode's pixels.
            m.x = l.lx;
            m.y = l.ly;
        }
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace

std::vector<MonitorInfo> MonitorsFromMutterState(const std::string& stateText)
{
    GError* error = nullptr;
    // No type is forced here; the shape check in FromState rejects text of another type, and a
    // parse error just gives an empty list.
    GVariant* state = g_variant_parse(nullptr, stateText.c_str(), nullptr, nullptr, &error);
    if (!state) {
        g_clear_error(&error);
        return {};
    }
    g_variant_ref_sink(state);
    std::vector<MonitorInfo> out = FromState(state);
    g_variant_unref(state);
    return out;
}

std::vector<MonitorInfo> ReadMutterMonitors()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return {};
    }
    // Waits at most 2000 ms; the reply tuple is what FromState checks against the full signature.
    GVariant* state = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.DisplayConfig",
        "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!state) {
        // Falls back to an empty message if no error was set.
        Trace("wallpaper: no monitor layout from the display configuration: %s", error ? error->message : "");
        g_clear_error(&error);
        return {};
    }
    std::vector<MonitorInfo> out = FromState(state);
    g_variant_unref(state);
    return out;
}

} // namespace lumora
