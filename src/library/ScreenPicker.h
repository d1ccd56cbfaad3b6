// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "wallpaper/Screens.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CWallpaperLibrary;

namespace lumora {

// Which way a picture is long; Unknown where its header cannot be read.
enum class PictureShape { Unknown, Landscape, Portrait };

// Chooses a picture for each monitor from the library's cycle, so that the
// cycle's rules hold across screens: every screen takes the next unshown
// picture, no two screens show the same one while the cycle has enough, and a
// portrait screen prefers the next portrait picture, a landscape screen the
// next landscape one (any picture where none fits). The primary monitor
// picks first, so that with one screen the pick is what it always was.
class ScreenPicker {
public:
    using ShapeReader = std::function<PictureShape(const std::string& path)>;
    // `reader` empty: the shape from the picture's header, remembered per
    // file until its size or modification time changes.
    explicit ScreenPicker(ShapeReader reader = {});

    // One picture per monitor, in the order of `monitors`; the library's
    // current image becomes the primary's. Empty when the library has no
    // picture at all.
    std::vector<std::string> PickAll(CWallpaperLibrary& library, const std::vector<MonitorInfo>& monitors);
    // The same with the primary's picture given (the user's choice, or one
    // taken from a folder): only the other monitors pick.
    std::vector<std::string> PickOthers(CWallpaperLibrary& library, const std::vector<MonitorInfo>& monitors,
        const std::string& primaryPicture);

    PictureShape ShapeOf(const std::string& path);

private:
    std::vector<std::string> Pick(CWallpaperLibrary& library, const std::vector<MonitorInfo>& monitors,
        const std::string* primaryPicture);
    std::string PickOne(CWallpaperLibrary& library, const MonitorInfo& monitor, const std::vector<std::string>& chosen);

    struct Remembered {
        std::int64_t size = -1;
        std::int64_t modified = 0;
        PictureShape shape = PictureShape::Unknown;
    };
    ShapeReader reader_;
    std::map<std::string, Remembered> shapes_;
};

// The index of the primary monitor: the one marked primary, else the first.
size_t PrimaryMonitorIndex(const std::vector<MonitorInfo>& monitors);

} // namespace lumora
