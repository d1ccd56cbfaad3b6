// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "PlasmaWallpaper.h"

#include "Trace.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace lumora {

namespace {

// Milliseconds each evaluateScript call may take before GDBus gives up with an error.
constexpr int kCallTimeoutMs = 10000;

// Splits on LF, removes every CR and drops empty lines: "a\r\n\nb" gives {"a", "b"}.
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
    // Example: a'b followed by a line feed becomes 'a\'b\x0a'; a tab becomes \x09 and DEL becomes
    // \x7f.
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 end a line inside a literal for older engines.
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // The three UTF-8 bytes E2 80 A8 or E2 80 A9 become the six-character escape, and i
            // skips the two continuation bytes.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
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
    // A desktop that never had a picture chosen has no Image entry (the
    // shell gives undefined) or an empty one: both mean Plasma's default,
    // and are kept as an empty line rather than lost.
    return "var all = desktops();\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var d = all[i];\n"
           "    d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
           "    var image = d.readConfig('Image');\n"
           "    print('image ' + (image === undefined || image === null ? '' : String(image)) + '\\n');\n"
           "}\n";
}

std::vector<std::string> PlasmaWallpaper::ImagesOf(const std::string& output)
{
    static const std::string kPrefix = "image ";
    std::vector<std::string> images;
    for (const std::string& line : SplitLines(output)) {
        // A line "image " yields an empty URL through the first branch, and a bare "image" through
        // the second. Any other line is ignored, so the result keeps desktop order.
        if (line.compare(0, kPrefix.size(), kPrefix) == 0)
            images.push_back(line.substr(kPrefix.size()));
        else if (line + ' ' == kPrefix)
            images.emplace_back();
    }
    return images;
}

std::string PlasmaWallpaper::SetScript(const std::vector<std::string>& urls)
{
    // Each URL is quoted with QuoteScriptString and joined into a JavaScript array. With one URL
    // and three desktops, Math.min(i, 0) gives every desktop that URL. The plugin is set to
    // org.kde.image before the Image entry is written.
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

std::string PlasmaWallpaper::MonitorsScript()
{
    // seen makes each screen print once, although several desktops may sit on one screen. Desktops
    // with a negative screen number are left out.
    return "var all = desktops();\n"
           "var seen = {};\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var s = Number(all[i].screen);\n"
           "    if (s < 0 || seen[s])\n"
           "        continue;\n"
           "    seen[s] = true;\n"
           "    var g = screenGeometry(s);\n"
           "    print('screen ' + s + ' ' + g.x + ' ' + g.y + ' ' + g.width + ' ' + g.height + '\\n');\n"
           "}\n";
}

std::string PlasmaWallpaper::PerScreenScript(const std::vector<ScreenUrls>& screens)
{
    std::string list;
    for (const ScreenUrls& s : screens) {
        list += (list.empty() ? "[" : ", [") + std::to_string(s.screen) + ", " + QuoteScriptString(s.urlA) + ", "
            + QuoteScriptString(s.urlB) + "]";
    }
    // Checks everything before the first write: a screen that went away or
    // came since the layout was read leaves every desktop as it was.
    return "var pictures = [" + list + "];\n"
           "var all = desktops();\n"
           "var covered = {};\n"
           "var problems = [];\n"
           "for (var p = 0; p < pictures.length; p++)\n"
           "    covered[pictures[p][0]] = false;\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    var s = Number(all[i].screen);\n"
           "    if (s < 0)\n"
           "        continue;\n"
           "    if (covered[s] === undefined)\n"
           "        problems.push('screen ' + s + ' has no picture');\n"
           "    else\n"
           "        covered[s] = true;\n"
           "}\n"
           "for (var p = 0; p < pictures.length; p++) {\n"
           "    if (!covered[pictures[p][0]])\n"
           "        problems.push('screen ' + pictures[p][0] + ' has no desktop');\n"
           "}\n"
           "if (problems.length > 0) {\n"
           "    print(problems.join('\\n') + '\\n');\n"
           "} else {\n"
           "    for (var i = 0; i < all.length; i++) {\n"
           "        var d = all[i];\n"
           "        for (var p = 0; p < pictures.length; p++) {\n"
           "            if (Number(d.screen) !== pictures[p][0])\n"
           "                continue;\n"
           "            d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
           "            var shown = String(d.readConfig('Image'));\n"
           "            d.wallpaperPlugin = 'org.kde.image';\n"
           "            d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];\n"
           "            d.writeConfig('Image', shown === pictures[p][1] ? pictures[p][2] : pictures[p][1]);\n"
           "        }\n"
           "    }\n"
           "    print('"
        + std::string(kPerScreenDone)
        + "\\n');\n"
          "}\n";
}

// Accepts "screen" plus one to four digits without a leading zero. "screen12" gives 12 and
// "screen0" gives 0, while "screen012", "screen" and "screen10000" give -1. Four digits keep atoi
// within int.
int PlasmaWallpaper::ScreenNumber(const std::string& name)
{
    static const std::string prefix = "screen";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    return std::atoi(digits.c_str());
}

bool PlasmaWallpaper::Evaluate(const std::string& script, std::string* output)
{
    GError* error = nullptr;
    // The session bus reference is fetched for every call and released right after the call.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Trace("wallpaper: no session bus: %s", error->message);
        g_error_free(error);
        return false;
    }
    // The expected reply type (s) makes GDBus fail the call for a reply of any other shape.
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
    // "&s" borrows the string from reply, so it is copied into output before reply is released.
    g_variant_get(reply, "(&s)", &text);
    if (output)
        *output = text ? text : "";
    g_variant_unref(reply);
    return true;
}

std::string PlasmaWallpaper::Get()
{
    std::string output;
    // An empty return covers both a failed script and a shell that listed no desktop.
    if (!Evaluate(GetScript(), &output))
        return {};
    const std::vector<std::string> images = ImagesOf(output);
    if (images.empty())
        return {};
    // The marker tells this record from an older Lumora's, which held the
    // non-empty URLs only, and from the empty text of a Get that failed.
    std::vector<std::string> fields{kDesktopsRecord};
    fields.insert(fields.end(), images.begin(), images.end());
    return PackWallpaperFields(fields);
}

bool PlasmaWallpaper::Set(const std::string& imagePath)
{
    std::string output;
    std::string shown;
    // shown, the first desktop's current file, is passed to MakeWallpaperAlias with imagePath. It
    // stays empty when the script fails or that desktop shows the default.
    if (Evaluate(GetScript(), &output)) {
        const std::vector<std::string> images = ImagesOf(output);
        if (!images.empty() && !images.front().empty())
            shown = PathFromFileUri(images.front());
    }
    const std::string alias = MakeWallpaperAlias(imagePath, shown);
    // No alias, or no URL for it, means failure before any script runs.
    const std::string url = alias.empty() ? std::string() : FileUriFromPath(alias);
    if (url.empty())
        return false;
    // A single URL makes SetScript give every desktop the same picture.
    return Evaluate(SetScript({url}), nullptr);
}

std::vector<MonitorInfo> PlasmaWallpaper::Monitors()
{
    std::string output;
    if (!Evaluate(MonitorsScript(), &output))
        return {};
    std::vector<MonitorInfo> monitors;
    for (const std::string& line : SplitLines(output)) {
        std::istringstream in(line);
        std::string word;
        int screen = -1;
        double x = 0, y = 0, width = 0, height = 0;
        // A line is skipped when it does not parse, names a screen above 9999, has a size below 1
        // or has coordinates beyond a million. The !(width >= 1) form also rejects NaN.
        if (!(in >> word >> screen >> x >> y >> width >> height) || word != "screen" || screen < 0 || screen > 9999
            || !(width >= 1) || !(height >= 1) || width > 1e6 || height > 1e6 || std::fabs(x) > 1e6
            || std::fabs(y) > 1e6)
            continue;
        MonitorInfo monitor;
        monitor.name = "screen" + std::to_string(screen);
        // Values are rounded to the nearest pixel: 1279.6 becomes 1280.
        monitor.x = static_cast<int>(std::lround(x));
        monitor.y = static_cast<int>(std::lround(y));
        monitor.width = static_cast<int>(std::lround(width));
        monitor.height = static_cast<int>(std::lround(height));
        monitor.primary = screen == 0;
        // Plasma gives its own logical pixels. Where Lumora's Qt sees a
        // screen at the same place, that screen's ratio gives the panel's
        // own pixels, so that a 2x screen gets a picture of its full size.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            for (QScreen* qtScreen : QGuiApplication::screens()) {
                const double ratio = qtScreen->devicePixelRatio();
                // Example: Plasma reports 0,0 at 1280x720 and a Qt screen there has ratio 2. The
                // scale becomes 2 and the size 2560x1440, while the position stays in logical
                // pixels.
                if (qtScreen->geometry() == QRect(monitor.x, monitor.y, monitor.width, monitor.height) && ratio > 0) {
                    monitor.scale = ratio;
                    monitor.width = static_cast<int>(std::lround(monitor.width * ratio));
                    monitor.height = static_cast<int>(std::lround(monitor.height * ratio));
                    break;
                }
            }
        }
        // A later line for a screen already listed is dropped.
        if (std::none_of(monitors.begin(), monitors.end(), [&](const MonitorInfo& m) { return m.name == monitor.name; }))
            monitors.push_back(monitor);
    }
    // Sorting by Plasma's number puts screen0, when present, first as the primary.
    std::sort(monitors.begin(), monitors.end(),
        [](const MonitorInfo& a, const MonitorInfo& b) { return ScreenNumber(a.name) < ScreenNumber(b.name); });
    // Without a screen 0, the lowest-numbered screen is made primary, so exactly one monitor is.
    if (!monitors.empty() && std::none_of(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; }))
        monitors.front().primary = true;
    return monitors;
}

bool PlasmaWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    if (pictures.empty())
        return false;
    // Every picture must name a screen<N> monitor, each N only once, before any alias is made.
    std::set<int> seen;
    for (const ScreenPicture& picture : pictures) {
        const int screen = ScreenNumber(picture.monitor.name);
        if (screen < 0 || !seen.insert(screen).second) {
            Trace("wallpaper: no Plasma screen or a second picture for \"%s\"", picture.monitor.name.c_str());
            return false;
        }
    }
    std::vector<ScreenUrls> screens;
    for (const ScreenPicture& picture : pictures) {
        const int screen = ScreenNumber(picture.monitor.name);
        // Both aliases hold the new picture: the script takes the one the
        // desktop does not show, without a second call to ask which.
        const std::string a = MakeWallpaperAlias(picture.imagePath, WallpaperAliasName(picture.imagePath, 'b'));
        // b is made with a passed as the second argument, and both are turned into file URLs. An
        // empty result at any step fails the whole call before plasmashell is asked.
        const std::string b = a.empty() ? a : MakeWallpaperAlias(picture.imagePath, a);
        const std::string urlA = a.empty() ? a : FileUriFromPath(a);
        const std::string urlB = b.empty() ? b : FileUriFromPath(b);
        if (urlA.empty() || urlB.empty())
            return false;
        screens.push_back({screen, urlA, urlB});
    }
    std::string output;
    if (!Evaluate(PerScreenScript(screens), &output))
        return false;
    // Success needs the done marker among the printed lines. A run that found problems prints them
    // instead, and they go into the trace.
    for (const std::string& line : SplitLines(output)) {
        if (line == kPerScreenDone)
            return true;
    }
    Trace("wallpaper: plasmashell left the desktops as they were: %s", output.c_str());
    return false;
}

bool PlasmaWallpaper::Restore(const std::string& saved)
{
    if (saved.empty())
        return false;
    std::vector<std::string> fields = UnpackWallpaperFields(saved);
    std::vector<std::string> urls;
    // A record with the marker restores every desktop's entry in order. Any other record keeps
    // only its non-empty fields, so a blank never resets a desktop there.
    if (fields.front() == kDesktopsRecord) {
        // Every desktop's entry, an empty one (Plasma's default) too.
        urls.assign(fields.begin() + 1, fields.end());
    } else {
        for (const std::string& url : fields) {
            if (!url.empty())
                urls.push_back(url);
        }
    }
    // Having nothing to write counts as failure, for instance an unmarked record whose fields are
    // all empty.
    if (urls.empty())
        return false;
    return Evaluate(SetScript(urls), nullptr);
}

} // namespace lumora
