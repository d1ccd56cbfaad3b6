// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenWallpapers.h"

#include "CImage.h"
#include "CWallpaperLibrary.h"
#include "CoverScale.h"
#include "DesktopWallpaper.h"
#include "FileNames.h"
#include "ImageHeader.h"
#include "OwnSettings.h"
#include "Trace.h"
#include "wallpaper/ScreenCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace lumora {

namespace {

// Takes what follows the last '/', or the whole path when it has none; "/pics/sea.jpg" gives
// "sea.jpg".
std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Relies on MonitorInfo's equality, element by element and in order, so the same monitors listed
// in another order count as a different layout.
bool SameLayout(const std::vector<MonitorInfo>& a, const std::vector<MonitorInfo>& b)
{
    return a == b;
}

} // namespace

ScreenWallpapers::ScreenWallpapers(ScreensMode mode, ScreenPicker::ShapeReader reader)
    : mode_(mode)
    , picker_(std::move(reader))
{
}

ScreensMode ScreenWallpapers::StoredMode()
{
    // The stored number is read with 0 as its default and 0 to 2 as its bounds, then cast to
    // ScreensMode.
    return static_cast<ScreensMode>(ReadOwnInt(QString::fromLatin1(kModeKey), 0, 0, 2));
}

void ScreenWallpapers::SetMode(ScreensMode mode)
{
    // Forgetting the monitors and picks on a real change makes Show answer OnePicture until
    // PickAll or Follow has chosen again under the new mode.
    if (mode == mode_)
        return;
    mode_ = mode;
    monitors_.clear();
    picks_.clear();
}

std::vector<MonitorInfo> ScreenWallpapers::LayoutFor(DesktopWallpaper& wallpaper) const
{
    // An empty layout is how every caller learns that this change is one picture's.
    if (mode_ == ScreensMode::Same)
        return {};
    std::vector<MonitorInfo> monitors = wallpaper.Monitors();
    // A monitor with no width or no height has nothing to cover, so it takes no picture and does
    // not count towards the two.
    monitors.erase(std::remove_if(monitors.begin(), monitors.end(),
                       [](const MonitorInfo& m) { return m.width <= 0 || m.height <= 0; }),
        monitors.end());
    if (monitors.size() < 2)
        return {};
    return monitors;
}

bool ScreenWallpapers::PickAll(CWallpaperLibrary& library, DesktopWallpaper& wallpaper)
{
    monitors_ = LayoutFor(wallpaper);
    picks_.clear();
    if (monitors_.empty())
        return false;
    if (mode_ == ScreensMode::Span) {
        // One picture for the whole desktop: the shape that fits is the
        // layout's.
        const QRect bounds = LayoutBounds(monitors_);
        MonitorInfo whole;
        whole.width = bounds.width();
        whole.height = bounds.height();
        whole.primary = true;
        // Marked primary, the single whole-desktop monitor takes the library's current image as
        // its pick. The same path then goes into every monitor's slot, so picks_ stays as long as
        // monitors_, which Show requires.
        const std::vector<std::string> one = picker_.PickAll(library, {whole});
        if (!one.empty())
            picks_.assign(monitors_.size(), one.front());
    } else {
        picks_ = picker_.PickAll(library, monitors_);
    }
    // With nothing picked the monitors go too, so Active turns false and Show answers OnePicture.
    if (picks_.empty())
        monitors_.clear();
    return !picks_.empty();
}

void ScreenWallpapers::Follow(CWallpaperLibrary& library, DesktopWallpaper& wallpaper, const std::string& primaryPath)
{
    std::vector<MonitorInfo> layout = LayoutFor(wallpaper);
    if (layout.empty()) {
        monitors_.clear();
        picks_.clear();
        return;
    }
    const size_t primary = PrimaryMonitorIndex(layout);
    // Spanning needs no picking: every slot holds the primary's path, and ScreenImages later cuts
    // that one picture across the layout.
    if (mode_ == ScreensMode::Span) {
        monitors_ = std::move(layout);
        picks_.assign(monitors_.size(), primaryPath);
        return;
    }
    // Nothing to do: same monitors in the same order, and the primary already shows this picture.
    if (SameLayout(layout, monitors_) && picks_.size() == layout.size() && picks_[primary] == primaryPath)
        return;
    // Counts every slot, the primary's old one included.
    const bool othersShowIt = std::count(picks_.begin(), picks_.end(), primaryPath) > 0;
    // Only the primary's slot changes when no monitor shows the new picture yet; picks {A,B,C}
    // with D for primary 0 become {D,B,C}. With B instead, the loop below cannot keep monitor 1's
    // B, and the others pick anew.
    if (SameLayout(layout, monitors_) && picks_.size() == layout.size() && !othersShowIt) {
        picks_[primary] = primaryPath;
        return;
    }
    // Monitors that were there before keep their pictures on a new layout
    // (a monitor moved, or another one went away).
    std::vector<std::string> kept(layout.size());
    // Old picks are usable only while they line up one to one with the old monitors.
    bool allKept = picks_.size() == monitors_.size();
    for (size_t i = 0; i < layout.size() && allKept; ++i) {
        if (i == primary) {
            kept[i] = primaryPath;
            continue;
        }
        // A monitor is kept only when a named monitor of the old layout matches it and does not
        // show the primary's new picture. An unnamed monitor never matches, so its presence makes
        // the others pick anew. Where several old monitors share the name, the last one wins.
        allKept = false;
        for (size_t j = 0; j < monitors_.size(); ++j) {
            if (!layout[i].name.empty() && monitors_[j].name == layout[i].name && picks_[j] != primaryPath) {
                kept[i] = picks_[j];
                allKept = true;
            }
        }
    }
    monitors_ = std::move(layout);
    // A single monitor that cannot be kept sends all the others back to the picker, with the
    // primary's picture fixed.
    picks_ = allKept ? std::move(kept) : picker_.PickOthers(library, monitors_, primaryPath);
    if (picks_.empty())
        monitors_.clear();
}

std::string ScreenWallpapers::ScreenBitmapPath(const std::string& wallpaperPath, size_t index)
{
    // A dot counts as the extension only after the last slash: "/a/wallpaper.bmp" with index 0
    // gives "/a/wallpaper-1.bmp", and "/a.b/wall" gives "/a.b/wall-1.bmp".
    const size_t dot = wallpaperPath.rfind('.');
    const size_t slash = wallpaperPath.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? wallpaperPath.substr(0, dot) : wallpaperPath;
    const std::string extension = hasExtension ? wallpaperPath.substr(dot) : std::string(".bmp");
    return stem + "-" + std::to_string(index + 1) + extension;
}

QImage ScreenWallpapers::LoadCovering(const std::string& path, const QSize& size)
{
    const int code = CWallpaperLibrary::FormatOfFile(path);
    const ImageHeader header = ReadImageHeader(path);
    CImage picture;
    bool loaded = false;
    if (header.IsPicture() && !size.isEmpty()) {
        // The larger of the two ratios makes both sides cover the screen: a 4000x3000 picture on
        // 1920x1080 gives max(0.48, 0.36) = 0.48, decoding 1920x1440.
        const double scale = std::max(double(size.width()) / header.width, double(size.height()) / header.height);
        // Only a shrink is decoded scaled; a picture no larger than the screen, an unread header,
        // or a scaled load that fails all fall back to a full decode.
        if (scale < 1.0) {
            loaded = picture.LoadScaled(path, code, int(std::ceil(header.width * scale)),
                int(std::ceil(header.height * scale)));
        }
    }
    if (!loaded && !picture.Load(path, code))
        return {};
    return picture.Picture();
}

std::vector<QImage> ScreenWallpapers::ScreenImages(const QImage& primaryPicture) const
{
    const size_t primary = PrimaryMonitorIndex(monitors_);
    if (mode_ == ScreensMode::Span) {
        // A picture the caller has decoded already is used as it is; otherwise it is decoded just
        // large enough to cover the layout's bounds before being cut into one image per monitor.
        const QImage whole = primaryPicture.isNull() ? LoadCovering(picks_[primary], LayoutBounds(monitors_).size())
                                                     : primaryPicture;
        return SplitAcrossLayout(monitors_, whole);
    }
    std::vector<QImage> images(monitors_.size());
    for (size_t i = 0; i < monitors_.size(); ++i) {
        const QSize size(monitors_[i].width, monitors_[i].height);
        // One picture at a time: each is dropped once it is scaled to its
        // monitor.
        if (i == primary || picks_[i] == picks_[primary]) {
            // A monitor that shows the primary's picture reuses the caller's decoded image.
            // Without one, it decodes again at this monitor's size.
            images[i] = ScaleToCover(primaryPicture.isNull() ? LoadCovering(picks_[primary], size) : primaryPicture, size);
            continue;
        }
        const QImage picture = LoadCovering(picks_[i], size);
        if (!picture.isNull()) {
            images[i] = ScaleToCover(picture, size);
        } else {
            // Gone or broken since it was picked: this screen shows the
            // primary's picture rather than nothing.
            Trace("Screens: cannot read %s", picks_[i].c_str());
            images[i] = ScaleToCover(primaryPicture.isNull() ? LoadCovering(picks_[primary], size) : primaryPicture, size);
        }
    }
    return images;
}

ScreenWallpapers::Result ScreenWallpapers::Show(DesktopWallpaper& wallpaper, const std::string& wallpaperPath,
    const QImage& primaryPicture)
{
    // Once a desktop has refused per-screen pictures, the flag stays set for this object, so every
    // later Show goes straight to OnePicture.
    if (monitors_.size() < 2 || picks_.size() != monitors_.size() || unsupportedSaid_)
        return Result::OnePicture;
    const std::vector<QImage> images = ScreenImages(primaryPicture);
    std::vector<ScreenPicture> pictures;
    for (size_t i = 0; i < monitors_.size(); ++i) {
        // One unreadable screen fails the whole change rather than showing a partial set.
        if (images[i].isNull())
            return Result::Failed;
        const std::string path = ScreenBitmapPath(wallpaperPath, i);
        CImage bitmap;
        bitmap.SetPicture(images[i]);
        if (!bitmap.Save(path, IMAGE_FORMAT_BMP, CImage::Durability::Cache)) {
            Trace("Screens: cannot write %s", path.c_str());
            return Result::Failed;
        }
        pictures.push_back({monitors_[i], path, picks_[i]});
    }
    // Bitmaps of monitors that are gone would only take room.
    for (size_t i = monitors_.size();; ++i) {
        const std::string stale = ScreenBitmapPath(wallpaperPath, i);
        if (::unlink(stale.c_str()) != 0)
            break;
    }
    // The backend gets both the files written above and the images in memory.
    if (wallpaper.SetPerScreenImages(pictures, images))
        return Result::Shown;
    // Only the first refusal is logged; the flag also turns Active false from now on.
    if (!unsupportedSaid_) {
        unsupportedSaid_ = true;
        Trace("Screens: the %s desktop cannot show a picture per screen; every screen shows the same picture",
            wallpaper.Name().c_str());
    }
    return Result::OnePicture;
}

QString ScreenWallpapers::Description() const
{
    if (monitors_.size() < 2 || picks_.size() != monitors_.size())
        return {};
    QStringList lines;
    for (size_t i = 0; i < monitors_.size(); ++i) {
        // Each line reads like "Screen 1 (DP-1): sea.jpg"; the parenthesis is left out for an
        // unnamed monitor.
        QString line = QStringLiteral("Screen %1").arg(i + 1);
        if (!monitors_[i].name.empty())
            line += QStringLiteral(" (%1)").arg(QString::fromStdString(monitors_[i].name));
        line += QStringLiteral(": ") + FileNameToQString(FileName(picks_[i]));
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace lumora
