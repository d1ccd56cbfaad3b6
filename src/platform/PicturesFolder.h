// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// The subfolder "lumora" of the user's XDG pictures folder (honouring
// user-dirs.dirs), created with its parent on every call. Empty when no
// pictures folder can be determined. Holds "wallpaper.bmp" and, by default,
// the downloads.
std::string GetPicturesFolder();

// The XDG pictures folder itself, created when missing; empty when unknown.
std::string GetUserPicturesFolder();

} // namespace lumora
