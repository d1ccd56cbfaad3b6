// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <string>
#include <utility>
#include <vector>

namespace lumora {

// For tests: records every call and answers what the test put in.
class FakeDesktopWallpaper : public DesktopWallpaper {
public:
    std::string Name() const override { return "fake"; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;
    void ForgetSaved(const std::string& saved) override;
    bool SetLightDark(const std::string& lightPath, const std::string& darkPath) override;
    bool HasLightDark() const override { return lightDark; }
    std::vector<MonitorInfo> Monitors() override { return monitors; }
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;
    std::function<bool()> PrepareSet(const std::string& imagePath, const QImage& picture) override;
    QSize CoverSize() override { return coverSize; }

    // What Get returns, and what Set and Restore answer.
    std::string current = "saved-wallpaper";
    bool setResult = true;
    bool restoreResult = true;
    // What CoverSize answers: empty, like a desktop that places the file.
    QSize coverSize;

    // Whether it stands for a desktop with a light and a dark picture.
    bool lightDark = false;
    std::vector<std::pair<std::string, std::string>> lightDarkCalls;
    // The layout Monitors reports (empty: one screen), and what SetPerScreen answers.
    std::vector<MonitorInfo> monitors;
    bool perScreenResult = true;

    int getCalls = 0;
    std::vector<std::vector<ScreenPicture>> perScreenCalls;
    std::vector<std::string> setCalls;
    std::vector<std::string> restoreCalls;
    std::vector<std::string> forgetCalls;
    // The size of each picture handed to PrepareSet.
    std::vector<QSize> preparedSizes;
};

} // namespace lumora
