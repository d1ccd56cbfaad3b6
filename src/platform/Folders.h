// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// "$XDG_DATA_HOME/lumora" (default ~/.local/share/lumora), created on every
// call so that settings are never lost for want of a folder. Holds
// "settings.00c", the host cache "cache" and the query log.
std::string GetSettingsFolder();

// The folder of the running executable (/proc/self/exe, links resolved),
// without a trailing '/'. Holds the skins and the "lumora.scr" link.
std::string GetModuleFolder();

// Creates a folder and its parents; true when it exists afterwards.
bool MakeFolders(const std::string& path);

// "a" + "/" + "b" without doubling the separator.
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace lumora
