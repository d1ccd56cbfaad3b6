// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmallestPicture.h"

#include "CWallpaperLibrary.h"
#include "OwnSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace lumora {

namespace {

// These keys live in the own settings file next to the other settings.
const QString kWidthKey = QStringLiteral("Search/smallestPictureWidth");
const QString kHeightKey = QStringLiteral("Search/smallestPictureHeight");

} // namespace

PictureBound DefaultSmallestPicture()
{
    // primaryScreen needs a GUI application; under a plain QCoreApplication the cast fails and the
    // default is 0 x 0.
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    if (!screen)
        return {};
    // Device pixels: a picture is compared with the screen it fills.
    const QSize size = screen->size() * screen->devicePixelRatio();
    // Halves the screen's size in device pixels: 1920x1080 logical at ratio 2 is 3840x2160, giving
    // 1920x1080.
    return {size.width() / 2, size.height() / 2};
}

PictureBound ReadSmallestPicture()
{
    const PictureBound fallback = DefaultSmallestPicture();
    // A stored value is kept within 0 to kMaxPictureBound, and a missing key falls back to the
    // screen-based default.
    return {ReadOwnInt(kWidthKey, fallback.width, 0, kMaxPictureBound),
            ReadOwnInt(kHeightKey, fallback.height, 0, kMaxPictureBound)};
}

bool WriteSmallestPicture(const PictureBound& bound)
{
    auto settings = OpenOwnSettings();
    settings->setValue(kWidthKey, bound.width);
    settings->setValue(kHeightKey, bound.height);
    // Syncing before reading the status is what lets a failed write show up in the return value.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

void LoadSmallestPicture(CWallpaperLibrary& library)
{
    const PictureBound bound = ReadSmallestPicture();
    // Copies the setting into the library's fields, where later reads find it.
    library.smallestPictureWidth = bound.width;
    library.smallestPictureHeight = bound.height;
}

} // namespace lumora
