// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDesktopWallpaper.h"

#include <QImage>

namespace lumora {

// Counts calls so tests can see whether the wallpaper was read.
std::string FakeDesktopWallpaper::Get()
{
    ++getCalls;
    return current;
}

// Every call is recorded, even a failing one; `current` changes only on success, so a later Get
// returns the last path set.
bool FakeDesktopWallpaper::Set(const std::string& imagePath)
{
    setCalls.push_back(imagePath);
    if (setResult)
        current = imagePath;
    return setResult;
}

bool FakeDesktopWallpaper::Restore(const std::string& saved)
{
    restoreCalls.push_back(saved);
    if (restoreResult)
        current = saved;
    return restoreResult;
}

// Records the picture's size, then returns the default step, which calls this Set when it runs.
std::function<bool()> FakeDesktopWallpaper::PrepareSet(const std::string& imagePath, const QImage& picture)
{
    preparedSizes.push_back(picture.size());
    return DesktopWallpaper::PrepareSet(imagePath, picture);
}

void FakeDesktopWallpaper::ForgetSaved(const std::string& saved)
{
    forgetCalls.push_back(saved);
}

// Without `lightDark` it behaves like a single-picture desktop: false and nothing recorded.
bool FakeDesktopWallpaper::SetLightDark(const std::string& lightPath, const std::string& darkPath)
{
    if (!lightDark)
        return false;
    lightDarkCalls.emplace_back(lightPath, darkPath);
    return setResult;
}

// Answers perScreenResult whatever the number of pictures or monitors.
bool FakeDesktopWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    perScreenCalls.push_back(pictures);
    return perScreenResult;
}

} // namespace lumora
