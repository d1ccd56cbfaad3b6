// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Screens.h"

#include <string>
#include <vector>

namespace lumora {

// The monitors of an X screen as RandR 1.5 reports them (XRRGetMonitors,
// active ones only); empty when the display cannot be opened or its server
// has no RandR 1.5. displayName empty: $DISPLAY.
std::vector<MonitorInfo> ReadRandrMonitors(const std::string& displayName);

} // namespace lumora
