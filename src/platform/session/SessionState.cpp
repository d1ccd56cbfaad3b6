// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionState.h"

namespace lumora {

bool IsChangePaused(SessionState& session)
{
    return session.IsLocked() || session.IsFullScreen();
}

// Full screen never pauses a search, and battery pauses it only when waitOnBattery is set.
bool IsSearchPaused(SessionState& session, bool waitOnBattery)
{
    return session.IsLocked() || (waitOnBattery && session.OnBattery());
}

bool IsDark(ColorScheme scheme)
{
    return scheme == ColorScheme::Dark;
}

} // namespace lumora
