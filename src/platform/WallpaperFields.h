// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace lumora {

// The saved wallpaper is one opaque text; backends that must remember several
// values (two keys, one value per desktop) keep them one a line. Backslash and
// line ends inside a value are escaped so that any path survives the trip.
std::string PackWallpaperFields(const std::vector<std::string>& fields);
std::vector<std::string> UnpackWallpaperFields(const std::string& packed);

// "file://" URI of a local path and back; empty on failure.
std::string FileUriFromPath(const std::string& path);
std::string PathFromFileUri(const std::string& uri);

} // namespace lumora
