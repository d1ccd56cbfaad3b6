// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionState.h"

#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GSettings GSettings;
typedef struct _GVariant GVariant;

namespace lumora {

class X11FullScreen;

// The session as the desktop's services report it:
// - locked: logind's LockedHint on our session object (system bus), or the
//   screen saver's ActiveChanged/GetActive (org.freedesktop.ScreenSaver and
//   org.gnome.ScreenSaver, session bus);
// - on battery: UPower's OnBattery (system bus);
// - colour scheme: the desktop portal's org.freedesktop.appearance
//   color-scheme (session bus), or GNOME's org.gnome.desktop.interface
//   color-scheme key where no portal answers;
// - full screen: asked of the X11 display each time (X11FullScreen).
//
// Values are read without blocking and kept up to date from the services'
// signals, which arrive through the thread-default GLib main context of the
// thread that built the object (Qt's event loop runs it on the UI thread).
// Until a service answers, and where it is missing, its value is the
// harmless one: unlocked, on mains, no preference.
class DBusSessionState : public SessionState {
public:
    struct Options {
        // D-Bus addresses; empty means the user's session bus and the
        // system bus. Tests give private buses here.
        std::string sessionBusAddress;
        std::string systemBusAddress;
        // logind's session id; empty means $XDG_SESSION_ID, else "auto".
        std::string loginSessionId;
        // The X11 display for the full-screen check; empty means $DISPLAY.
        std::string x11Display;
        // Falls back to GNOME's key when the portal does not answer.
        bool gnomeSchemeFallback = true;
    };

    DBusSessionState();
    explicit DBusSessionState(Options options);
    ~DBusSessionState() override;
    DBusSessionState(const DBusSessionState&) = delete;
    DBusSessionState& operator=(const DBusSessionState&) = delete;

    bool IsLocked() override { return lockedHint_ || saverActive_; }
    bool IsFullScreen() override;
    bool OnBattery() override { return onBattery_; }
    ColorScheme Scheme() override { return scheme_; }

    // Answers received so far, for tests that wait for the start-up reads.
    int Answers() const { return answers_; }

    // Handlers of the services' answers and signals; public for the C
    // callbacks only.
    void OnLoginSession(GVariant* result);
    void OnLockedHint(GVariant* value);
    void OnSaverActive(bool active);
    void OnBatteryValue(GVariant* value);
    void OnPortalScheme(GVariant* value);
    void OnPortalFailed();
    void OnGnomeSchemeChanged();
    void OnPropertiesChanged(const char* path, const char* interface, GVariant* changed, GVariant* invalidated);
    void CountAnswer() { ++answers_; }

private:
    void WatchSystemBus();
    void WatchSessionBus();
    void ReadProperty(GDBusConnection* bus, const char* name, const char* path, const char* interface,
        const char* property, void (*handler)(DBusSessionState*, GVariant*));
    void SetScheme(ColorScheme scheme);

    Options options_;
    GCancellable* cancel_ = nullptr;
    GDBusConnection* system_ = nullptr;
    GDBusConnection* session_ = nullptr;
    GSettings* gnomeInterface_ = nullptr;
    std::unique_ptr<X11FullScreen> fullScreen_;
    std::string loginSessionPath_;
    unsigned subscriptions_[8] = {};
    int subscriptionCount_ = 0;
    bool lockedHint_ = false;
    bool saverActive_ = false;
    bool onBattery_ = false;
    ColorScheme scheme_ = ColorScheme::NoPreference;
    int answers_ = 0;
};

// The session state of the running desktop.
std::unique_ptr<SessionState> CreateSessionState();

} // namespace lumora
