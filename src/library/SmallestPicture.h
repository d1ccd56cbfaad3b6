// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class CWallpaperLibrary;

namespace lumora {

// "Smallest picture": a downloaded picture narrower or lower than this is
// deleted, since it would be shown stretched and blurred. Kept in lumora.ini
// as "Search/smallestPictureWidth" and "Search/smallestPictureHeight".
struct PictureBound {
    int width = 0;
    int height = 0;
};

constexpr int kMaxPictureBound = 30000;

// Half the primary screen's width and height; 0 x 0 without a screen.
PictureBound DefaultSmallestPicture();
// The setting, the default where a key is missing. UI thread only.
PictureBound ReadSmallestPicture();
bool WriteSmallestPicture(const PictureBound& bound);
// Reads the setting into the library, where the search threads read it.
void LoadSmallestPicture(CWallpaperLibrary& library);

} // namespace lumora
