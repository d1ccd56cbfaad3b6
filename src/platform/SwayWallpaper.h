// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <QStringList>
#include <string>
#include <vector>

namespace lumora {

// sway: `swaymsg output * bg FILE fill`. sway starts a fresh swaybg for
// every command, which reads the file again, so the one file name shows every
// change. The only record of the current wallpaper is the running swaybg's
// command line.
class SwayWallpaper : public DesktopWallpaper {
public:
    // The program and /proc are injectable for tests.
    explicit SwayWallpaper(std::string swaymsg = "swaymsg", std::string procRoot = "/proc");

    std::string Name() const override { return "sway"; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;

    // The active outputs of `swaymsg -t get_outputs`: the position in sway's
    // layout, the size in the output's own pixels. sway has no primary
    // output; the one at the layout's origin stands for it.
    std::vector<MonitorInfo> Monitors() override;
    // `output <NAME> bg <file> fill` for every output, in one swaymsg call.
    // sway takes a background for an output it does not have without a
    // word, so the outputs are compared with Monitors() first: an output
    // gone or new, a file that is not there, or a name that is no single
    // output, and nothing is sent. When sway refuses a command, what the
    // running swaybg showed before is put back.
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;

    static std::vector<MonitorInfo> MonitorsFromOutputs(const std::string& json);

    // What swaybg shows, per "-o OUTPUT" group of its arguments ("*" for
    // every output): (output, image, mode), or (output, colour,
    // "solid_color") for a group with a colour only.
    struct OutputBackground {
        std::string output;
        std::string value;
        std::string mode;
        bool operator==(const OutputBackground&) const = default;
    };
    static std::vector<OutputBackground> BackgroundsFromSwaybgArguments(const std::vector<std::string>& args);

    // From swaybg's arguments ("-i FILE -m MODE", long forms too): the image
    // and the mode, or an empty list when no image is named.
    static std::vector<std::string> ImageFromSwaybgArguments(const std::vector<std::string>& args);

    // One value as a quoted word of a sway command.
    static std::string QuoteSwayArgument(const std::string& value);
    // A file for `output ... bg`: sway runs such a path through wordexp,
    // which would expand "$VAR", "$(command)", backquotes, "~" and globs in
    // it, so every character that means something there is escaped with a
    // backslash inside the quoted word. Empty for a path with a line end,
    // which no escape carries through.
    static std::string QuoteSwayPath(const std::string& path);

    // Whether sway's command parser takes the path as it is. It cannot take
    // a line end; a '"' in a name makes sway 1.7 miscount the quotes where
    // it splits a call into commands (a "; or "" in a folder name and the
    // per-output call is refused); and bytes that are no UTF-8 do not pass
    // through the argument list as they are.
    static bool SwayTakesPath(const std::string& path);
    // The path to give sway for `path`: the path itself where sway takes it,
    // else a link or copy of the file under a plain name in Lumora's own
    // folder ("sway-<slot>-<a|b>.<ext>"), or empty when there is none.
    std::string PathForSway(const std::string& path, size_t slot);

private:
    bool RunSwaymsg(const std::string& image, const std::string& mode);
    // Runs swaymsg with args; its standard output goes to `output`.
    bool RunSwaymsgFor(const QStringList& args, std::string* output);
    bool RunBackgrounds(const std::vector<OutputBackground>& backgrounds);

    std::string swaymsg_;
    std::string procRoot_;
    // Alternates the names of the copies, so that the new one never
    // replaces the file a running swaybg still shows.
    unsigned handovers_ = 0;
};

} // namespace lumora
