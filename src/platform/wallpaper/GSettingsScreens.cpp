// SPDX-License-Identifier: GPL-3.0-or-later
// GSettings desktops show one picture file over all monitors only as
// "spanned", so a picture per monitor becomes one canvas of the layout.
#include <gio/gio.h>

#include "GSettingsWallpaper.h"

#include "MutterMonitors.h"
#include "RandrMonitors.h"
#include "ScreenCanvas.h"
#include "Trace.h"

#include <QImage>
#include <QSaveFile>
#include <cstdlib>

namespace lumora {

namespace {

constexpr const char* kSpanned = "spanned";

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::vector<MonitorInfo> GSettingsWallpaper::Monitors()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return ReadMutterMonitors();
    return ReadRandrMonitors({});
}

bool GSettingsWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    std::vector<QImage> images;
    return ReadScreenImages(pictures, images) && SetPerScreenImages(pictures, images);
}

bool GSettingsWallpaper::SetPerScreenImages(const std::vector<ScreenPicture>& pictures,
    const std::vector<QImage>& images)
{
    if (!settings_ || !hasOptions_ || pictures.empty() || images.size() != pictures.size())
        return false;
    std::vector<MonitorInfo> monitors;
    for (const ScreenPicture& p : pictures)
        monitors.push_back(p.monitor);
    const QImage canvas = ComposeLayout(monitors, images);
    if (canvas.isNull())
        return false;
    // Written beside and renamed over: the desktop may be reading a hard
    // link of the previous canvas right now.
    const std::string canvasPath = FolderOf(pictures.front().imagePath) + "/wallpaper-layout.bmp";
    QSaveFile file(QString::fromStdString(canvasPath));
    if (!file.open(QIODevice::WriteOnly) || !canvas.save(&file, "BMP") || !file.commit()) {
        Trace("wallpaper: cannot write %s", canvasPath.c_str());
        return false;
    }
    const std::string options = ReadKey(kOptionsKey);
    if (userOptions_.empty() && options != kSpanned)
        userOptions_ = options;
    if (options != kSpanned && !WriteKey(kOptionsKey, kSpanned))
        return false;
    return ShowFile(canvasPath);
}

void GSettingsWallpaper::PutBackOptions()
{
    if (!hasOptions_ || userOptions_.empty())
        return;
    WriteKey(kOptionsKey, userOptions_);
    userOptions_.clear();
}

} // namespace lumora
