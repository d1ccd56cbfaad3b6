// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace lumora::test {

// logind (one session, "_31", plus a second one of another user), UPower,
// the desktop portal's Settings and the freedesktop screen saver, served on
// the given private buses from the thread-default main context, so a test
// that pumps that context drives both sides. A service whose bus address is
// empty, or that is switched off below, is simply missing.
class StandInServices {
public:
    struct Options {
        std::string systemBus;
        std::string sessionBus;
        bool portal = true;
    };
    explicit StandInServices(Options options);
    ~StandInServices();
    StandInServices(const StandInServices&) = delete;
    StandInServices& operator=(const StandInServices&) = delete;

    bool Ok() const { return ok_; }

    // Each setter changes the value and sends the service's signal.
    void SetLockedHint(bool locked, const std::string& session = "_31");
    void SetOnBattery(bool onBattery);
    // The portal's values: 0 no preference, 1 dark, 2 light.
    void SetColorScheme(unsigned value);
    void SetSaverActive(bool active);

    // Read by the services' handlers.
    bool lockedHint = false;
    bool otherLockedHint = false;
    bool onBattery = false;
    unsigned colorScheme = 0;
    bool saverActive = false;

private:
    bool Own(GDBusConnection* bus, const char* name);
    void Register(GDBusConnection* bus, const char* path, const char* xml);
    void EmitPropertyChanged(const char* path, const char* interface, const char* property, bool value);

    GDBusConnection* system_ = nullptr;
    GDBusConnection* session_ = nullptr;
    unsigned registrations_[8] = {};
    GDBusConnection* registrationBus_[8] = {};
    int registrationCount_ = 0;
    bool ok_ = true;
};

} // namespace lumora::test
