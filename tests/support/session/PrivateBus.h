// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace lumora::test {

// A dbus-daemon of the test's own, ended with the object. Stands for the
// session bus or the system bus alike: the code under test is given its
// address and never sees the machine's buses.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Runs the thread-default GLib main context until `done` holds or about ten
// seconds have passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done);

} // namespace lumora::test
