// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenPicker.h"

#include "CWallpaperLibrary.h"
#include "ImageHeader.h"

#include <algorithm>
#include <sys/stat.h>

namespace lumora {

// Returns 0 when no monitor is marked primary, and also for an empty list, so callers must check
// for emptiness themselves.
size_t PrimaryMonitorIndex(const std::vector<MonitorInfo>& monitors)
{
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (monitors[i].primary)
            return i;
    }
    return 0;
}

ScreenPicker::ScreenPicker(ShapeReader reader)
    : reader_(std::move(reader))
{
}

PictureShape ScreenPicker::ShapeOf(const std::string& path)
{
    // An injected reader replaces both the stat call and the cache.
    if (reader_)
        return reader_(path);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return PictureShape::Unknown;
    Remembered& r = shapes_[path];
    // Times are compared in nanoseconds: 1 s plus 5 ns gives 1000000005. A file of unchanged size
    // and time costs only the stat, not a header read.
    if (r.size != st.st_size || r.modified != std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) {
        const ImageHeader header = ReadImageHeader(path);
        r.size = st.st_size;
        r.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // A file whose header is no picture gets Unknown. That matches neither wanted shape, so
        // `fits` never accepts it.
        r.shape = !header.IsPicture() ? PictureShape::Unknown
            : header.IsPortrait()     ? PictureShape::Portrait
                                      : PictureShape::Landscape;
    }
    return r.shape;
}

std::vector<std::string> ScreenPicker::PickAll(CWallpaperLibrary& library, const std::vector<MonitorInfo>& monitors)
{
    return Pick(library, monitors, nullptr);
}

std::vector<std::string> ScreenPicker::PickOthers(CWallpaperLibrary& library,
    const std::vector<MonitorInfo>& monitors, const std::string& primaryPicture)
{
    return Pick(library, monitors, &primaryPicture);
}

std::vector<std::string> ScreenPicker::Pick(CWallpaperLibrary& library, const std::vector<MonitorInfo>& monitors,
    const std::string* primaryPicture)
{
    if (monitors.empty())
        return {};
    const size_t primary = PrimaryMonitorIndex(monitors);
    // The primary screen is picked first, so the other screens avoid its picture through `chosen`.
    std::vector<size_t> order{primary};
    for (size_t i = 0; i < monitors.size(); ++i) {
        if (i != primary)
            order.push_back(i);
    }
    std::vector<std::string> result(monitors.size());
    std::vector<std::string> chosen;
    for (const size_t i : order) {
        if (i == primary && primaryPicture) {
            result[i] = *primaryPicture;
        } else {
            result[i] = PickOne(library, monitors[i], chosen);
            // One screen left without a picture empties the whole result, and the current image
            // stays as it was.
            if (result[i].empty())
                return {};
        }
        chosen.push_back(result[i]);
    }
    // The current image becomes the primary screen's picture, including one passed in to
    // PickOthers.
    library.SetCurrentImage(result[primary]);
    return result;
}

std::string ScreenPicker::PickOne(CWallpaperLibrary& library, const MonitorInfo& monitor,
    const std::vector<std::string>& chosen)
{
    const PictureShape wantedShape = monitor.IsPortrait() ? PictureShape::Portrait : PictureShape::Landscape;
    const auto notChosen = [&chosen](const std::string& path) {
        return std::find(chosen.begin(), chosen.end(), path) == chosen.end();
    };
    // `fits` requires the screen's shape. `notChosen` is the fallback that accepts any shape,
    // which also lets Unknown files through.
    const auto fits = [&](const std::string& path) { return notChosen(path) && ShapeOf(path) == wantedShape; };
    // The first try stays within the current cycle. The second try runs only after a new cycle
    // begins, keeping the pictures already taken out of it.
    if (library.PickNextUnshown(fits, notChosen))
        return library.GetCurrentImage();
    // The cycle ran out in the middle of this change: the next one begins,
    // without the pictures the other screens show now.
    library.BeginCycleKeeping(chosen);
    if (library.PickNextUnshown(fits, notChosen))
        return library.GetCurrentImage();
    // Fewer pictures than screens: one of them shows twice, the best fitting.
    for (const std::string& c : chosen) {
        if (ShapeOf(c) == wantedShape)
            return c;
    }
    // `chosen` is empty only for the first screen picked, and then the empty result makes Pick
    // return nothing.
    return chosen.empty() ? std::string() : chosen.front();
}

} // namespace lumora
