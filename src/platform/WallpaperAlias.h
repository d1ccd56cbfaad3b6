// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// Desktops that remember the wallpaper by its path (GNOME's background cache,
// Plasma's image plugin, xfdesktop) do nothing when told the path they already
// show, and a settings store does not even report an unchanged value. Lumora
// writes every image to the one file "wallpaper.bmp", so these backends hand
// the desktop one of two hidden aliases of it in the same folder,
// ".wallpaper-a.bmp" and ".wallpaper-b.bmp", always the one not shown now.
// The path changes on every change, so the desktop loads the new picture;
// there is no flash of a placeholder value in between, and never more than
// two extra names on disk. An alias is a hard link where the file system
// allows one (no copy of a large bitmap) and a copy otherwise.
//
// Returns the alias now holding imagePath's content, or empty on failure.
// `currentPath` is the path the desktop shows now (may be empty).
std::string MakeWallpaperAlias(const std::string& imagePath, const std::string& currentPath);

// The two alias names for imagePath, for tests and for recognising our own
// values.
std::string WallpaperAliasName(const std::string& imagePath, char which);

} // namespace lumora
