// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Screens.h"

#include <string>
#include <vector>

namespace lumora {

// The monitors of a GNOME Wayland session, from org.gnome.Mutter.DisplayConfig
// GetCurrentState on the session bus (two seconds at most); empty when the
// call fails.
std::vector<MonitorInfo> ReadMutterMonitors();

// The same from GetCurrentState's answer in GVariant text form. Positions and
// sizes are logical ones times the largest scale, so that a spanned picture,
// which the desktop lays over the logical layout, gives every monitor at
// least its own pixels and a monitor of the largest scale exactly its own.
std::vector<MonitorInfo> MonitorsFromMutterState(const std::string& stateText);

} // namespace lumora
