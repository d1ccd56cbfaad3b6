// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "PlasmaWallpaper.h"

#include "Trace.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

#include <cstdio>

namespace lumora {

namespace {

constexpr int kCallTimeoutMs = 10000;

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

std::string PlasmaWallpaper::QuoteScriptString(const std::string& text)
{
    // Quote and backslash would end or bend the literal; a raw line end is
    // a syntax error inside one. Everything else passes as it is (UTF-8).
    std::string out = "'";
    for (unsigned char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

std::string PlasmaWallpaper::GetScript()
{
    return "var all = desktops();\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var d = all[i];\n"
           "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
           "    print(d.readConfig('Image') + '\\n');\n"
           "}\n";
}

std::string PlasmaWallpaper::SetScript(const std::vector<std::string>& urls)
{
    std::string list;
    for (const std::string& url : urls)
        list += (list.empty() ? "" : ", ") + QuoteScriptString(url);
    return "var urls = [" + list + "];\n"
           "var all = desktops();\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var d = all[i];\n"
           "    d.wallpaperPlugin = 'org.kde.image';\n"
           "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
           "    d.writeConfig('Image', urls[Math.min(i, urls.length - 1)]);\n"
           "}\n";
}

bool PlasmaWallpaper::Evaluate(const std::string& script, std::string* output)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Trace("wallpaper: no session bus: %s", error->message);
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.plasmashell", "/PlasmaShell",
        "org.kde.PlasmaShell", "evaluateScript", g_variant_new("(s)", script.c_str()),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        Trace("wallpaper: plasmashell script failed: %s", error->message);
        g_error_free(error);
        return false;
    }
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    if (output)
        *output = text ? text : "";
    g_variant_unref(reply);
    return true;
}

std::string PlasmaWallpaper::Get()
{
    std::string output;
    if (!Evaluate(GetScript(), &output))
        return {};
    return PackWallpaperFields(SplitLines(output));
}

bool PlasmaWallpaper::Set(const std::string& imagePath)
{
    std::string output;
    std::string shown;
    if (Evaluate(GetScript(), &output)) {
        const std::vector<std::string> lines = SplitLines(output);
        if (!lines.empty())
            shown = PathFromFileUri(lines.front());
    }
    const std::string alias = MakeWallpaperAlias(imagePath, shown);
    const std::string url = alias.empty() ? std::string() : FileUriFromPath(alias);
    if (url.empty())
        return false;
    return Evaluate(SetScript({url}), nullptr);
}

bool PlasmaWallpaper::Restore(const std::string& saved)
{
    std::vector<std::string> urls;
    for (const std::string& url : UnpackWallpaperFields(saved)) {
        if (!url.empty())
            urls.push_back(url);
    }
    if (urls.empty())
        return false;
    return Evaluate(SetScript(urls), nullptr);
}

} // namespace lumora
