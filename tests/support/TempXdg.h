// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora::test {

// A private HOME with its own XDG folders, removed at exit, so tests never
// touch the real home, desktop or settings. The test mains install it before
// any test runs.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();
    TempXdg(const TempXdg&) = delete;
    TempXdg& operator=(const TempXdg&) = delete;

    const std::string& Root() const { return root_; }
    std::string Home() const { return root_ + "/home"; }
    std::string DataHome() const { return root_ + "/home/.local/share"; }
    std::string ConfigHome() const { return root_ + "/home/.config"; }
    std::string Pictures() const { return root_ + "/home/Pictures"; }

private:
    std::string root_;
};

// A fresh empty folder under the temporary root; each call gives a new one.
std::string MakeTempFolder(const std::string& hint = "t");

// The process-wide instance set up by the test main.
TempXdg& Xdg();

} // namespace lumora::test
