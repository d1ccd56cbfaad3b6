// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// The longest file name (one path component, in bytes) that Linux file
// systems take.
constexpr size_t kMaxFileNameBytes = 255;

// Turns a name that a remote peer announced into one harmless file name:
// '/' and '\' and control bytes become '_', an empty name or "." or ".."
// becomes "download", and a name too long for `maxBytes` is shortened in its
// stem so that the extension stays (never cutting a UTF-8 character).
std::string MakeSafeFileName(const std::string& remoteName, size_t maxBytes = kMaxFileNameBytes);

// "<folder>/<number>_<safe name>", the name being the text after the URL's
// last '/'.
std::string BuildTargetPath(const std::string& folder, int number, const std::string& remoteName);

} // namespace lumora
