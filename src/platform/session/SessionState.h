// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace lumora {

// The colour scheme the desktop asks applications for. NoPreference is what
// a desktop without dark mode reports; Lumora treats it as light.
enum class ColorScheme { NoPreference = 0, Dark = 1, Light = 2 };

// What the session is doing that decides whether changing the wallpaper or
// searching makes sense now: locked, a window over a whole screen, running
// on battery, and the colour scheme. One real implementation over D-Bus and
// X11 (DBusSessionState) and a fake for tests.
//
// Only the UI thread uses it; the changed callback runs there too.
class SessionState {
public:
    virtual ~SessionState() = default;

    // The session is locked (logind's LockedHint) or its screen saver runs.
    virtual bool IsLocked() = 0;
    // A window covers a whole screen (a game, a film, a presentation).
    virtual bool IsFullScreen() = 0;
    // The machine runs on battery.
    virtual bool OnBattery() = 0;
    virtual ColorScheme Scheme() = 0;

    // Called whenever one of the above may have changed. Full screen is
    // asked for, not watched: callers ask again while they wait for it.
    void SetChangedCallback(std::function<void()> callback) { changed_ = std::move(callback); }

protected:
    void NotifyChanged()
    {
        if (changed_)
            changed_();
    }

private:
    std::function<void()> changed_;
};

// No wallpaper change while the screen is locked or a window is full screen.
bool IsChangePaused(SessionState& session);
// No search start while locked, nor on battery when the user wants that.
bool IsSearchPaused(SessionState& session, bool waitOnBattery);
// Dark, or light for the other two.
bool IsDark(ColorScheme scheme);

// For tests: answers what the test sets; each setter reports the change.
class FakeSessionState : public SessionState {
public:
    bool IsLocked() override { return locked; }
    bool IsFullScreen() override { return fullScreen; }
    bool OnBattery() override { return battery; }
    ColorScheme Scheme() override { return scheme; }

    void SetLocked(bool value) { locked = value; NotifyChanged(); }
    void SetFullScreen(bool value) { fullScreen = value; NotifyChanged(); }
    void SetOnBattery(bool value) { battery = value; NotifyChanged(); }
    void SetScheme(ColorScheme value) { scheme = value; NotifyChanged(); }

    bool locked = false;
    bool fullScreen = false;
    bool battery = false;
    ColorScheme scheme = ColorScheme::NoPreference;
};

} // namespace lumora
