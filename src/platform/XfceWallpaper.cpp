// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "XfceWallpaper.h"

#include "Trace.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

namespace lumora {

namespace {

constexpr const char* kChannel = "xfce4-desktop";
constexpr int kCallTimeoutMs = 10000;

// With `missing` given, a channel or property that does not exist yet is
// reported there instead of traced: it only means nothing is set.
GVariant* CallXfconf(const char* method, GVariant* params, const GVariantType* replyType, bool* missing = nullptr)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Trace("wallpaper: no session bus: %s", error->message);
        g_error_free(error);
        // The call that would take ownership of `params` is never made, so ref_sink then unref
        // frees it whether or not it was still floating.
        g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    // g_dbus_connection_call_sync takes ownership of a floating `params`, so callers can pass a
    // fresh g_variant_new result; a non-null reply belongs to the caller, who must unref it.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.xfce.Xfconf", "/org/xfce/Xfconf",
        "org.xfce.Xfconf", method, params, replyType, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        // Only an error that came back from the remote side has a D-Bus error name; for local
        // failures such as a timeout this is null, and notFound stays false.
        gchar* name = g_dbus_error_get_remote_error(error);
        const bool notFound = name
            && (std::strcmp(name, "org.xfce.Xfconf.Error.PropertyNotFound") == 0
                || std::strcmp(name, "org.xfce.Xfconf.Error.ChannelNotFound") == 0);
        g_free(name);
        if (missing)
            *missing = notFound;
        // Without `missing`, even a not-found is traced; with it, only the other failures are.
        if (!notFound || !missing)
            Trace("wallpaper: xfconf %s failed: %s", method, error->message);
        g_error_free(error);
    }
    return reply;
}

// Matches a segment "<prefix><anything non-empty>".
bool SegmentStarts(const std::string& segment, const char* prefix)
{
    // The strict `>` demands at least one character after the prefix: "screen0" matches "screen",
    // but "screen" alone does not.
    const size_t n = std::strlen(prefix);
    return segment.size() > n && segment.compare(0, n, prefix) == 0;
}

// Splits a property path after its leading '/', e.g.
// "/backdrop/screen0/monitorX/workspace0/last-image" gives backdrop, screen0, monitorX,
// workspace0, last-image; a trailing '/' adds an empty last segment.
std::vector<std::string> Segments(const std::string& property)
{
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= property.size()) {
        const size_t slash = property.find('/', start);
        const size_t end = slash == std::string::npos ? property.size() : slash;
        parts.push_back(property.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

XfceWallpaper::XfceWallpaper(std::vector<std::string> monitors, MonitorLayout layout)
    : monitors_(std::move(monitors))
    , layout_(std::move(layout))
{
}

std::vector<MonitorInfo> XfceWallpaper::QtScreenLayout()
{
    std::vector<MonitorInfo> monitors;
    // qobject_cast yields null for a plain QCoreApplication or none, so the list stays empty
    // rather than touching QGuiApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return monitors;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        // An unnamed screen could not form a "monitor<NAME>" property, so it is left out.
        if (screen->name().isEmpty())
            continue;
        const QRect g = screen->geometry();
        // Logical geometry times the ratio gives device pixels: a 1920x1080 screen at x 1920 with
        // ratio 1.5 becomes 2880x1620 at x 2880.
        const double scale = screen->devicePixelRatio();
        MonitorInfo monitor;
        monitor.name = screen->name().toStdString();
        monitor.x = static_cast<int>(std::lround(g.x() * scale));
        monitor.y = static_cast<int>(std::lround(g.y() * scale));
        monitor.width = static_cast<int>(std::lround(g.width() * scale));
        monitor.height = static_cast<int>(std::lround(g.height() * scale));
        monitor.scale = scale;
        monitor.primary = screen == primary;
        monitors.push_back(monitor);
    }
    // Left to right, then top to bottom, whatever order the platform lists.
    std::sort(monitors.begin(), monitors.end(),
        [](const MonitorInfo& a, const MonitorInfo& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    return monitors;
}

std::vector<MonitorInfo> XfceWallpaper::Monitors()
{
    // An injected layout wins over the live Qt screens.
    return layout_ ? layout_() : QtScreenLayout();
}

bool XfceWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    if (pictures.empty())
        return false;
    std::set<std::string> names;
    for (const ScreenPicture& picture : pictures) {
        const std::string& name = picture.monitor.name;
        // A '/' in the name would add a path segment to "/backdrop/screen0/monitor<NAME>/…", and a
        // second picture for the same name would write the same properties twice.
        if (name.empty() || name.find('/') != std::string::npos || !names.insert(name).second) {
            Trace("wallpaper: no xfdesktop monitor or a second picture for \"%s\"", name.c_str());
            return false;
        }
    }
    const std::vector<MonitorInfo> now = Monitors();
    for (const MonitorInfo& monitor : now) {
        if (!names.count(monitor.name)) {
            Trace("wallpaper: monitor %s came since the pictures were made", monitor.name.c_str());
            return false;
        }
    }
    // With no monitors known at all, this check is skipped and any set of names passes.
    for (const std::string& name : names) {
        if (!now.empty()
            && std::none_of(now.begin(), now.end(), [&](const MonitorInfo& m) { return m.name == name; })) {
            Trace("wallpaper: monitor %s is gone", name.c_str());
            return false;
        }
    }

    std::vector<std::pair<std::string, std::string>> images;
    // A missing channel gives an empty list and true; only a real xfconf failure stops here.
    if (!ReadLastImages(&images))
        return false;
    std::set<std::string> workspaces;
    for (const auto& image : images) {
        // ReadLastImages keeps only five-segment last-image paths, so parts[1] and parts[3] always
        // exist.
        const std::vector<std::string> parts = Segments(image.first);
        if (parts[1] == "screen0")
            workspaces.insert(parts[3]);
    }
    if (workspaces.empty())
        workspaces.insert("workspace0");

    // Every alias is made before the first write, so that a picture that
    // cannot be linked leaves the desktop as it was.
    std::vector<std::pair<std::string, std::string>> writes;
    for (const ScreenPicture& picture : pictures) {
        const std::string prefix = "/backdrop/screen0/monitor" + picture.monitor.name + "/";
        std::set<std::string> properties;
        std::string shown;
        for (const auto& image : images) {
            // Matches every existing property of this monitor on screen0, on any workspace; since
            // `images` is sorted, `shown` is the value of the first such property in property
            // order.
            if (image.first.compare(0, prefix.size(), prefix) == 0) {
                properties.insert(image.first);
                if (shown.empty())
                    shown = image.second;
            }
        }
        for (const std::string& workspace : workspaces)
            properties.insert(prefix + workspace + "/last-image");
        const std::string alias = MakeWallpaperAlias(picture.imagePath, shown);
        // An empty alias stops here, before anything has been written for any monitor.
        if (alias.empty())
            return false;
        for (const std::string& property : properties)
            writes.emplace_back(property, alias);
    }

    std::vector<std::string> written;
    for (const auto& [property, value] : writes) {
        if (WriteProperty(property, value)) {
            written.push_back(property);
            continue;
        }
        // Rollback: each property already written gets back its old value, or is reset when it did
        // not exist before; failures during rollback are not checked. The property whose write
        // failed is not in `written`.
        for (const std::string& done : written) {
            const auto old = std::find_if(
                images.begin(), images.end(), [&](const auto& image) { return image.first == done; });
            if (old != images.end())
                WriteProperty(done, old->second);
            else
                ResetProperty(done);
        }
        return false;
    }
    return true;
}

bool XfceWallpaper::IsLastImageProperty(const std::string& property)
{
    // Same split as Segments, but only after checking the leading '/', since Segments would
    // otherwise drop the first character.
    std::vector<std::string> parts;
    size_t start = 1;
    if (property.empty() || property[0] != '/')
        return false;
    while (start <= property.size()) {
        const size_t slash = property.find('/', start);
        const size_t end = slash == std::string::npos ? property.size() : slash;
        parts.push_back(property.substr(start, end - start));
        start = end + 1;
    }
    return parts.size() == 5 && parts[0] == "backdrop" && SegmentStarts(parts[1], "screen")
        && SegmentStarts(parts[2], "monitor") && SegmentStarts(parts[3], "workspace")
        && parts[4] == "last-image";
}

bool XfceWallpaper::ReadLastImages(std::vector<std::pair<std::string, std::string>>* images)
{
    // Clears first, so on any return the vector holds no stale entries.
    images->clear();
    bool missing = false;
    // GetAllProperties with base "/backdrop" returns every property under that path as one
    // dictionary.
    GVariant* reply = CallXfconf("GetAllProperties", g_variant_new("(ss)", kChannel, "/backdrop"),
        G_VARIANT_TYPE("(a{sv})"), &missing);
    if (!reply)
        return missing;
    GVariant* dict = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "{&sv}" lends `key` from the dictionary but gives a new reference for `value`, hence the
    // unref each round; non-string values are skipped.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        if (IsLastImageProperty(key) && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            images->emplace_back(key, g_variant_get_string(value, nullptr));
        g_variant_unref(value);
    }
    g_variant_unref(dict);
    g_variant_unref(reply);
    // Sorts by property, then value, so ties and front() are stable across calls.
    std::sort(images->begin(), images->end());
    return true;
}

bool XfceWallpaper::WriteProperty(const std::string& property, const std::string& value)
{
    GVariant* reply = CallXfconf("SetProperty",
        g_variant_new("(ssv)", kChannel, property.c_str(), g_variant_new_string(value.c_str())), nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

bool XfceWallpaper::ResetProperty(const std::string& property)
{
    // The FALSE is the recursive flag: only this one property is reset.
    GVariant* reply = CallXfconf("ResetProperty", g_variant_new("(ssb)", kChannel, property.c_str(), FALSE), nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

std::vector<std::string> XfceWallpaper::MonitorNames() const
{
    // Names given to the constructor override the Qt screens entirely.
    if (!monitors_.empty())
        return monitors_;
    std::vector<std::string> names;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (!screen->name().isEmpty())
                names.push_back("monitor" + screen->name().toStdString());
        }
    }
    if (names.empty())
        names.push_back("monitor0");
    return names;
}

std::string XfceWallpaper::Get()
{
    std::vector<std::pair<std::string, std::string>> images;
    if (!ReadLastImages(&images))
        return {};
    // The channel name first, so that "no wallpaper properties" differs from
    // "could not ask" (the empty text).
    std::vector<std::string> fields{kChannel};
    for (const auto& [property, value] : images) {
        fields.push_back(property);
        fields.push_back(value);
    }
    return PackWallpaperFields(fields);
}

bool XfceWallpaper::Set(const std::string& imagePath)
{
    std::vector<std::pair<std::string, std::string>> images;
    if (!ReadLastImages(&images))
        return false;
    std::vector<std::string> properties;
    for (const auto& image : images)
        properties.push_back(image.first);
    // With no last-image anywhere, one workspace0 property is created for each monitor name on
    // screen0.
    if (properties.empty()) {
        for (const std::string& monitor : MonitorNames())
            properties.push_back("/backdrop/screen0/" + monitor + "/workspace0/last-image");
    }
    const std::string alias = MakeWallpaperAlias(imagePath, images.empty() ? std::string() : images.front().second);
    if (alias.empty())
        return false;
    bool ok = true;
    for (const std::string& property : properties)
        ok = WriteProperty(property, alias) && ok;
    return ok;
}

bool XfceWallpaper::Restore(const std::string& saved)
{
    const std::vector<std::string> fields = UnpackWallpaperFields(saved);
    // The leading channel name marks text from Get; an empty string from a failed Get has no
    // fields.
    if (fields.empty() || fields.front() != kChannel)
        return false;
    std::vector<std::pair<std::string, std::string>> current;
    // Read before writing, so that properties absent from the saved list can be reset afterwards.
    if (!ReadLastImages(&current))
        return false;
    bool ok = true;
    std::vector<std::string> restored;
    // Walks (property, value) pairs from index 1; an odd trailing field is ignored, as are pairs
    // that are not last-image paths.
    for (size_t i = 1; i + 1 < fields.size(); i += 2) {
        if (IsLastImageProperty(fields[i])) {
            ok = WriteProperty(fields[i], fields[i + 1]) && ok;
            restored.push_back(fields[i]);
        }
    }
    // Properties that Set created where there were none go away again.
    for (const auto& image : current) {
        if (std::find(restored.begin(), restored.end(), image.first) == restored.end())
            ok = ResetProperty(image.first) && ok;
    }
    return ok;
}

} // namespace lumora
