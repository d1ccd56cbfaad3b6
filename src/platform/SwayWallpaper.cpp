// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "SwayWallpaper.h"

#include "Folders.h"
#include "Trace.h"
#include "WallpaperFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

// Bounds both the start and the run of each swaymsg call in RunSwaymsgFor, so one hung call holds
// the caller for at most twice this, plus the one-second wait after a kill.
constexpr int kSwaymsgTimeoutMs = 10000;

// Gives the file's bytes unchanged; a file that cannot be opened gives an empty string, which Get
// treats as a process that is no swaybg or has no arguments.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Only '"' and '\' are escaped, so the value stays one word; for example the output name HDMI"1
// becomes "HDMI\"1" with the quotes around it.
std::string SwayWallpaper::QuoteSwayArgument(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string SwayWallpaper::QuoteSwayPath(const std::string& path)
{
    // An empty result is how RunSwaymsg and RunBackgrounds learn that sway cannot be given the
    // path, so they send nothing.
    if (path.find_first_of("\n\r", 0) != std::string::npos || path.find('\0') != std::string::npos)
        return {};
    // sway keeps the backslashes of a quoted word, and wordexp takes them
    // off again, so the escaped characters reach the file system as they are.
    std::string out = "\"";
    for (char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::strchr("/._-+:@%", c) != nullptr;
        if (!plain)
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool SwayWallpaper::SwayTakesPath(const std::string& path)
{
    // The set is built with its length 4 so that the NUL is one of the characters searched for; a
    // plain literal would end at the NUL.
    if (path.find_first_of(std::string("\n\r\"\0", 4)) != std::string::npos)
        return false;
    // A path that is not valid UTF-8 gives false, so PathForSway hands sway a plainly named link
    // or copy instead.
    return g_utf8_validate(path.data(), gssize(path.size()), nullptr);
}

std::string SwayWallpaper::PathForSway(const std::string& path, size_t slot)
{
    if (SwayTakesPath(path))
        return path;
    // Folders are tried in this order: the settings folder, then "lumora" under XDG_RUNTIME_DIR
    // when that is an absolute path. The first one where a link or copy succeeds is used.
    std::vector<std::string> folders{GetSettingsFolder()};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folders.push_back(JoinPath(runtime, "lumora"));
    std::string extension;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only after the last slash, so "/a.b/pic" has no extension. Only its letters and
    // digits are kept, at most eight, so "/p/x.jp g" gives "jpg".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        for (char c : path.substr(dot + 1)) {
            if (std::isalnum(static_cast<unsigned char>(c)) && extension.size() < 8)
                extension += c;
        }
    }
    // For example, slot 2 with an odd handovers_ and "jpg" gives "sway-2-b.jpg". RunSwaymsg and
    // RunBackgrounds bump handovers_ before each call, so consecutive calls alternate between the
    // -a and -b names.
    const std::string name = "sway-" + std::to_string(slot) + "-" + ((handovers_ & 1) ? "b" : "a")
        + (extension.empty() ? "" : "." + extension);
    for (const std::string& folder : folders) {
        // A folder whose own path sway would not take, or that cannot be created, is skipped for
        // the next one.
        if (!SwayTakesPath(folder) || !MakeFolders(folder))
            continue;
        const std::string copy = JoinPath(folder, name);
        // Replaced, never written through: it may be a link to a picture.
        if (::unlink(copy.c_str()) != 0 && errno != ENOENT)
            continue;
        // A hard link needs no copy. When it fails, for example across file systems, the content
        // is copied under the same name.
        if (::link(path.c_str(), copy.c_str()) == 0)
            return copy;
        std::error_code ec;
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec)
            return copy;
        Trace("wallpaper: cannot copy %s for sway: %s", path.c_str(), ec.message().c_str());
    }
    // Empty when no folder took the file; the callers then trace the path and send nothing.
    return {};
}

SwayWallpaper::SwayWallpaper(std::string swaymsg, std::string procRoot)
    : swaymsg_(std::move(swaymsg))
    , procRoot_(std::move(procRoot))
{
}

std::vector<std::string> SwayWallpaper::ImageFromSwaybgArguments(const std::vector<std::string>& args)
{
    std::string image;
    std::string mode = "fill";
    // Each option consumes the argument after it, and the bound keeps ++i inside the list, so an
    // option in the last place is ignored. A later "-i" or "-m" replaces an earlier one, so with
    // several output groups the last image named wins. The mode stays "fill" when none is given.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-i" || args[i] == "--image")
            image = args[++i];
        else if (args[i] == "-m" || args[i] == "--mode")
            mode = args[++i];
    }
    if (image.empty())
        return {};
    return {image, mode};
}

std::vector<SwayWallpaper::OutputBackground> SwayWallpaper::BackgroundsFromSwaybgArguments(
    const std::vector<std::string>& args)
{
    struct Group {
        std::string output = "*";
        std::string image, mode, color;
    };
    // Group 0 collects the options before any "-o" and stands for every output. Each "-o" opens a
    // new group that takes the later "-i", "-m" and "-c". Example: "-o DP-1 -i a.png -o HDMI-A-1
    // -c C" gives an empty "*" group, which is dropped, then (DP-1, a.png, fill) and (HDMI-A-1, C,
    // solid_color).
    std::vector<Group> groups(1);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--output") {
            groups.push_back({args[++i], {}, {}, {}});
        } else if (a == "-i" || a == "--image") {
            groups.back().image = args[++i];
        } else if (a == "-m" || a == "--mode") {
            groups.back().mode = args[++i];
        } else if (a == "-c" || a == "--color") {
            groups.back().color = args[++i];
        }
    }
    std::vector<OutputBackground> backgrounds;
    for (const Group& g : groups) {
        // A group whose "-o" named an empty output is dropped. A group with both an image and a
        // colour keeps the image. A group with neither is left out.
        if (g.output.empty())
            continue;
        if (!g.image.empty())
            backgrounds.push_back({g.output, g.image, g.mode.empty() ? "fill" : g.mode});
        else if (!g.color.empty())
            backgrounds.push_back({g.output, g.color, "solid_color"});
    }
    return backgrounds;
}

std::vector<MonitorInfo> SwayWallpaper::MonitorsFromOutputs(const std::string& json)
{
    // Text that is not a JSON array reads as an empty array, so the result is no monitors.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    std::vector<MonitorInfo> monitors;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject o = value.toObject();
        const std::string name = o.value("name").toString().toStdString();
        // An output without a name, or with "active" false, is skipped; a missing "active" counts
        // as active.
        if (name.empty() || !o.value("active").toBool(true))
            continue;
        const QJsonObject rect = o.value("rect").toObject();
        double scale = o.value("scale").toDouble(1.0);
        // A scale outside (0, 100), NaN included, falls back to 1.
        if (!(scale > 0 && scale < 100))
            scale = 1.0;
        MonitorInfo m;
        m.name = name;
        m.x = rect.value("x").toInt();
        m.y = rect.value("y").toInt();
        m.scale = scale;
        // The mode is the panel's pixels before any rotation.
        const QJsonObject mode = o.value("current_mode").toObject();
        const int modeWidth = mode.value("width").toInt();
        const int modeHeight = mode.value("height").toInt();
        const QString transform = o.value("transform").toString();
        if (modeWidth > 0 && modeHeight > 0) {
            // Any transform naming 90 or 270 (the flipped forms too) swaps the mode's sides, so a
            // 1920x1080 panel turned 90 gives 1080x1920.
            const bool turned = transform.contains("90") || transform.contains("270");
            m.width = turned ? modeHeight : modeWidth;
            m.height = turned ? modeWidth : modeHeight;
        } else {
            // Without a mode, the logical rect is scaled back to pixels: a 1280x720 rect at scale
            // 1.5 gives 1920x1080.
            m.width = static_cast<int>(std::lround(rect.value("width").toDouble() * scale));
            m.height = static_cast<int>(std::lround(rect.value("height").toDouble() * scale));
        }
        if (m.width <= 0 || m.height <= 0)
            continue;
        monitors.push_back(m);
    }
    // The first output at the layout origin becomes primary; when none sits at 0,0, the first
    // output listed does.
    const auto origin
        = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.x == 0 && m.y == 0; });
    if (origin != monitors.end())
        origin->primary = true;
    else if (!monitors.empty())
        monitors.front().primary = true;
    return monitors;
}

std::string SwayWallpaper::Get()
{
    std::error_code ec;
    // When procRoot_ cannot be listed, ec is set and the loop runs zero times, so Get gives empty.
    for (const auto& entry : std::filesystem::directory_iterator(procRoot_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st {};
        // Only processes of this user count; the owner of the /proc/<pid> directory is the
        // process's owner.
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        std::string comm = ReadWhole(entry.path() / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != "swaybg")
            continue;
        const std::string cmdline = ReadWhole(entry.path() / "cmdline");
        std::vector<std::string> args;
        std::string arg;
        // cmdline ends each argument with a NUL, so splitting at NULs gives argv with the program
        // first; bytes after the last NUL are not kept.
        for (char c : cmdline) {
            if (c == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += c;
            }
        }
        // The first of our swaybg processes that names an image is used; among several, the order
        // of the directory listing decides.
        std::vector<std::string> found = ImageFromSwaybgArguments(args);
        if (found.empty())
            continue;
        // Outputs that show different backgrounds are kept one by one after
        // the image and mode, which an older Lumora puts back everywhere.
        const std::vector<OutputBackground> backgrounds = BackgroundsFromSwaybgArguments(args);
        // differ is true only when some group shows another value or mode than the first. Then
        // triples follow: [image, mode, out1, value1, mode1, ...], the layout Restore reads back.
        const bool differ = std::any_of(backgrounds.begin(), backgrounds.end(), [&](const OutputBackground& b) {
            return b.value != backgrounds.front().value || b.mode != backgrounds.front().mode;
        });
        if (differ) {
            for (const OutputBackground& b : backgrounds) {
                found.push_back(b.output);
                found.push_back(b.value);
                found.push_back(b.mode);
            }
        }
        // The list goes into the single saved string that Restore unpacks with
        // UnpackWallpaperFields.
        return PackWallpaperFields(found);
    }
    return {};
}

bool SwayWallpaper::RunSwaymsg(const std::string& image, const std::string& mode)
{
    // An argument list, never a shell line. swaymsg still joins its arguments
    // into one sway command, where blanks split, and ';' or ',' would start
    // another command, so the values go in double quotes with '"' and '\'
    // escaped, the file as QuoteSwayPath says. "--" keeps a value starting
    // with '-' from being an option.
    ++handovers_;
    // Slot 0 is the name for the all-outputs background; RunBackgrounds uses slots from 1, so the
    // two never share a copy.
    const std::string handed = PathForSway(image, 0);
    const std::string file = handed.empty() ? std::string() : QuoteSwayPath(handed);
    if (file.empty()) {
        Trace("wallpaper: sway cannot be given %s", image.c_str());
        return false;
    }
    return RunSwaymsgFor(QStringList{"--", "output", "*", "bg", QString::fromStdString(file),
                             QString::fromStdString(QuoteSwayArgument(mode))},
        nullptr);
}

bool SwayWallpaper::RunSwaymsgFor(const QStringList& args, std::string* output)
{
    QProcess process;
    // swaymsg's errors reach our stderr, and its standard output is kept only when `output` asks
    // for it.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // An answer nobody reads must not fill the pipe.
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(swaymsg_), args);
    if (!process.waitForStarted(kSwaymsgTimeoutMs)) {
        Trace("wallpaper: cannot run %s", swaymsg_.c_str());
        return false;
    }
    // On a timeout the process is killed and given a second to be reaped before false is returned.
    if (!process.waitForFinished(kSwaymsgTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        Trace("wallpaper: %s did not finish", swaymsg_.c_str());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput().toStdString();
    // Success needs a normal exit with code 0; a crash or a non-zero code gives false even when
    // output was read.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool SwayWallpaper::RunBackgrounds(const std::vector<OutputBackground>& backgrounds)
{
    // One sway command per output, joined by ';' into one call. Every value
    // is one quoted word, as in RunSwaymsg.
    QStringList args{"--"};
    ++handovers_;
    for (size_t i = 0; i < backgrounds.size(); ++i) {
        const OutputBackground& b = backgrounds[i];
        // A colour is no path, and sway does not expand it.
        std::string value;
        // A colour is quoted as it is. An image goes through PathForSway with slot i+1, so each
        // output gets its own copy name.
        if (b.mode == "solid_color") {
            value = QuoteSwayArgument(b.value);
        } else if (const std::string handed = PathForSway(b.value, i + 1); !handed.empty()) {
            value = QuoteSwayPath(handed);
        }
        if (value.empty()) {
            Trace("wallpaper: sway cannot be given %s", b.value.c_str());
            return false;
        }
        // args begins as the lone "--", so a size above 1 means a command is already there and
        // needs the ';' before the next one.
        if (args.size() > 1)
            args << ";";
        // Example of the args for two outputs: -- output "DP-1" bg "/p/a.bmp" "fill" ; output
        // "HDMI-A-1" bg "/p/b.bmp" "fill".
        args << "output" << QString::fromStdString(b.output == "*" ? b.output : QuoteSwayArgument(b.output)) << "bg"
             << QString::fromStdString(value) << QString::fromStdString(QuoteSwayArgument(b.mode));
    }
    std::string output;
    if (!RunSwaymsgFor(args, &output))
        return false;
    const QJsonDocument reply = QJsonDocument::fromJson(QByteArray::fromStdString(output));
    // swaymsg answers with an array holding one result per command. A single result with success
    // false fails the whole call. Output that is no array gives no results, so the exit code alone
    // decides.
    for (const QJsonValue& result : reply.array()) {
        if (!result.toObject().value("success").toBool()) {
            Trace("wallpaper: sway refused a background: %s",
                result.toObject().value("error").toString().toUtf8().constData());
            return false;
        }
    }
    return true;
}

std::vector<MonitorInfo> SwayWallpaper::Monitors()
{
    std::string output;
    // "-r" asks for the raw JSON that MonitorsFromOutputs parses; a failed call gives no monitors.
    if (!RunSwaymsgFor({"-t", "get_outputs", "-r"}, &output))
        return {};
    return MonitorsFromOutputs(output);
}

bool SwayWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    if (pictures.empty())
        return false;
    std::set<std::string> names;
    for (const ScreenPicture& picture : pictures) {
        const std::string& name = picture.monitor.name;
        // Each picture must name one real output, and no output twice: an empty name, "*" or a
        // repeat stops everything.
        if (name.empty() || name == "*" || !names.insert(name).second) {
            Trace("wallpaper: no single sway output or a second picture for \"%s\"", name.c_str());
            return false;
        }
        // Every file is checked before anything is sent, so one unreadable file leaves the desktop
        // as it was.
        if (::access(picture.imagePath.c_str(), R_OK) != 0) {
            Trace("wallpaper: cannot read %s", picture.imagePath.c_str());
            return false;
        }
    }
    const std::vector<MonitorInfo> now = Monitors();
    std::set<std::string> present;
    for (const MonitorInfo& m : now)
        present.insert(m.name);
    // The names must match exactly: an output without a picture, or a picture for an output that
    // is gone, fails.
    if (present != names) {
        Trace("wallpaper: the sway outputs changed since the pictures were made");
        return false;
    }
    // Read before sending, so a refused call can be put back; when Get finds nothing, there is
    // nothing to restore.
    const std::string before = Get();
    std::vector<OutputBackground> backgrounds;
    for (const ScreenPicture& picture : pictures)
        backgrounds.push_back({picture.monitor.name, picture.imagePath, "fill"});
    if (RunBackgrounds(backgrounds))
        return true;
    if (!before.empty())
        Restore(before);
    return false;
}

bool SwayWallpaper::Set(const std::string& imagePath)
{
    return RunSwaymsg(imagePath, "fill");
}

bool SwayWallpaper::Restore(const std::string& saved)
{
    const std::vector<std::string> fields = UnpackWallpaperFields(saved);
    // The saved fields are image, mode, then (output, value, mode) triples: 8 fields give 2 + 2×3,
    // two outputs. A triple with an empty field is skipped. When no triple remains, or the count
    // does not fit, the image and mode go on every output.
    if (fields.size() > 2 && (fields.size() - 2) % 3 == 0) {
        std::vector<OutputBackground> backgrounds;
        for (size_t i = 2; i + 2 < fields.size(); i += 3) {
            if (!fields[i].empty() && !fields[i + 1].empty() && !fields[i + 2].empty())
                backgrounds.push_back({fields[i], fields[i + 1], fields[i + 2]});
        }
        if (!backgrounds.empty())
            return RunBackgrounds(backgrounds);
    }
    if (fields.size() < 2 || fields[0].empty())
        return false;
    return RunSwaymsg(fields[0], fields[1]);
}

} // namespace lumora
