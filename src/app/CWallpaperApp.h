// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <QStringList>
#include <memory>
#include <string>

class CScreenSaverWnd;
class CSheet;

namespace lumora {

class IClock;
class LockScreenKeeper;
class SingleInstance;
} // namespace lumora

// The application object: decides the role from the command line, keeps one
// changer per user, remembers the user's wallpaper before the changer runs and
// puts it back when it ends (by "&Exit", CLOSE_LUMORA or SIGTERM).
class CWallpaperApp {
public:
    // Show commands of the start: normal, or in the tray only.
    enum { SW_SHOWNORMAL = 1, SW_SHOWMINNOACTIVE = 7 };

    // `arguments` without the program name.
    explicit CWallpaperApp(QStringList arguments);
    ~CWallpaperApp();

    // Runs the program; returns its exit code. `wallpaper` may be null for the
    // backend of the running desktop.
    int InitInstance(std::unique_ptr<lumora::DesktopWallpaper> wallpaper = nullptr);

    // The path functions the other parts use.
    std::string GetPicturesFolder();
    std::string GetModuleFolder();
    std::string GetSettingsFolder();

    const std::string& CommandLine() const { return commandLine_; }
    int ShowCommand() const { return showCommand_; }

    std::string picturesFolderPath;
    std::string moduleFolderPath;
    std::string settingsFolderPath;
    std::string savedWallpaper;

private:
    // True when a screen saver window was made the main window.
    bool ParseSaverCommandLine();
    int RunChanger(lumora::DesktopWallpaper& wallpaper, CSheet& sheet, lumora::LockScreenKeeper& lockScreen,
        const std::string& lockWhyNot);
    int RunSaver();

    QStringList arguments_;
    std::string commandLine_;
    int showCommand_ = SW_SHOWNORMAL;
    // While the changer runs: commands from the shell reach the main panel.
    lumora::SingleInstance* instance_ = nullptr;
    std::unique_ptr<CScreenSaverWnd> saver_;
};
