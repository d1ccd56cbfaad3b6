// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwayWallpaper.h"

#include "Trace.h"
#include "WallpaperFields.h"

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

constexpr int kSwaymsgTimeoutMs = 10000;

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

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

SwayWallpaper::SwayWallpaper(std::string swaymsg, std::string procRoot)
    : swaymsg_(std::move(swaymsg))
    , procRoot_(std::move(procRoot))
{
}

std::vector<std::string> SwayWallpaper::ImageFromSwaybgArguments(const std::vector<std::string>& args)
{
    std::string image;
    std::string mode = "fill";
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

std::string SwayWallpaper::Get()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st {};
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
        for (char c : cmdline) {
            if (c == '\0') {
                args.push_back(arg);
                arg.clear();
            } else {
                arg += c;
            }
        }
        const std::vector<std::string> found = ImageFromSwaybgArguments(args);
        if (!found.empty())
            return PackWallpaperFields(found);
    }
    return {};
}

bool SwayWallpaper::RunSwaymsg(const std::string& image, const std::string& mode)
{
    // An argument list, never a shell line. swaymsg still joins its arguments
    // into one sway command, where blanks split, and ';' or ',' would start
    // another command, so the values go in double quotes with '"' and '\'
    // escaped. "--" keeps a value starting with '-' from being an option.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(swaymsg_),
        QStringList{"--", "output", "*", "bg", QString::fromStdString(QuoteSwayArgument(image)),
            QString::fromStdString(QuoteSwayArgument(mode))});
    if (!process.waitForStarted(kSwaymsgTimeoutMs)) {
        Trace("wallpaper: cannot run %s", swaymsg_.c_str());
        return false;
    }
    if (!process.waitForFinished(kSwaymsgTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        Trace("wallpaper: %s did not finish", swaymsg_.c_str());
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool SwayWallpaper::Set(const std::string& imagePath)
{
    return RunSwaymsg(imagePath, "fill");
}

bool SwayWallpaper::Restore(const std::string& saved)
{
    const std::vector<std::string> fields = UnpackWallpaperFields(saved);
    if (fields.size() < 2 || fields[0].empty())
        return false;
    return RunSwaymsg(fields[0], fields[1]);
}

} // namespace lumora
