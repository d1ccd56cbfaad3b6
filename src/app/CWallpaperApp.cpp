// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperApp.h"

#include "AtomicFile.h"
#include "CDownloadsPage.h"
#include "CLocalImagesPage.h"
#include "CMainPanelPage.h"
#include "CSearchPage.h"
#include "CScreenSaverDlg.h"
#include "CScreenSaverWnd.h"
#include "CSheet.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "DesktopWallpaper.h"
#include "Folders.h"
#include "DBusSessionState.h"
#include "LockScreenKeeper.h"
#include "LockScreens.h"
#include "NetworkServices.h"
#include "PicturesFolder.h"
#include "SaverCommandLine.h"
#include "SavingWallpaper.h"
#include "ShellOptions.h"
#include "ScreenSaverRegistration.h"
#include "SingleInstance.h"
#include "TermSignal.h"
#include "Trace.h"
#include "WallpaperRestoreRecord.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <thread>
#include <unistd.h>

CWallpaperApp::CWallpaperApp(QStringList arguments)
    : arguments_(std::move(arguments))
{
    // Joins the arguments with single blanks into the one text the saver command-line parser and
    // the trace read, so an argument that holds a blank cannot be told apart from two arguments.
    commandLine_ = arguments_.join(QLatin1Char(' ')).toStdString();
    // Autostart entries ask for the tray only.
    if (arguments_.contains(QStringLiteral("--minimized")))
        showCommand_ = SW_SHOWMINNOACTIVE;
}

CWallpaperApp::~CWallpaperApp() = default;

std::string CWallpaperApp::GetPicturesFolder()
{
    // Each of these three getters asks the folder helpers again on every call and stores the
    // answer in its public field, so the field holds a path only after its getter has run once.
    picturesFolderPath = lumora::GetPicturesFolder();
    return picturesFolderPath;
}

std::string CWallpaperApp::GetModuleFolder()
{
    moduleFolderPath = lumora::GetModuleFolder();
    return moduleFolderPath;
}

std::string CWallpaperApp::GetSettingsFolder()
{
    settingsFolderPath = lumora::GetSettingsFolder();
    return settingsFolderPath;
}

bool CWallpaperApp::ParseSaverCommandLine()
{
    lumora::TraceText("Command line:");
    lumora::TraceText(commandLine_);
    const lumora::SaverCommand command =
        lumora::ParseSaverCommandLine(commandLine_, std::getenv("XSCREENSAVER_WINDOW"));
    // The changer role returns false so that InitInstance goes on to the single-instance check and
    // the sheet.
    if (command.role == lumora::SaverRole::Changer)
        return false;
    // A saver runs no node, no tray and no single-instance server, and
    // writes no settings. A window that cannot be made starts the changer.
    auto saver = std::make_unique<CScreenSaverWnd>();
    bool created = false;
    // Full screen draws into window 0; a preview needs the window id from the command line, and id
    // 0 counts as failure; every other role is hosted in `command.window`.
    if (command.role == lumora::SaverRole::FullScreen)
        created = saver->Create(0);
    else if (command.role == lumora::SaverRole::Preview)
        created = command.window != 0 && saver->Create(command.window);
    else
        created = saver->CreateHosted(command.window);
    if (!created) {
        lumora::Trace("The screen saver window cannot be made; starting the changer");
        return false;
    }
    // Kept only when the window was made; on failure the unique_ptr destroys it as this function
    // returns.
    saver_ = std::move(saver);
    return true;
}

int CWallpaperApp::RunSaver()
{
    // Either the saver's `ended` signal or SIGTERM quits the event loop with 0, which becomes the
    // returned code.
    QObject::connect(saver_.get(), &CScreenSaverWnd::ended, qApp, [] { QCoreApplication::exit(0); });
    // A host screen saver ends its hacks with SIGTERM.
    TermSignal term;
    QObject::connect(&term, &TermSignal::received, qApp, [] { QCoreApplication::exit(0); });
    const int code = QApplication::exec();
    // Destroys the saver window before RunSaver returns, while the QApplication still exists.
    saver_.reset();
    return code;
}

int CWallpaperApp::InitInstance(std::unique_ptr<lumora::DesktopWallpaper> wallpaper)
{
    if (ParseSaverCommandLine())
        return RunSaver();

    // Lives on InitInstance's stack; `instance_` points at it only until RunChanger has returned
    // and is cleared before it goes.
    lumora::SingleInstance instance;
    // Another changer already holds the instance: it is handed the request, with whether only the
    // tray was asked for.
    if (!instance.Acquire())
        return ShowRunningInstance(showCommand_ == SW_SHOWMINNOACTIVE);
    instance_ = &instance;
    if (!wallpaper)
        wallpaper = lumora::CreateDesktopWallpaper();
    lumora::Trace("Desktop wallpaper: %s", wallpaper->Name().c_str());

    // Read once, so the sheet's hiding rules stay fixed for the whole run.
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    CSheet sheet(trayAvailable);
    // A close request from another process and SIGTERM both end through OnExit, like "&Exit", so
    // DoModal returns and the wallpaper is put back below.
    QObject::connect(&instance, &lumora::SingleInstance::closeRequested, &sheet, &CSheet::OnExit);
    QObject::connect(&instance, &lumora::SingleInstance::showRequested, &sheet, &CSheet::ShowFromTray);
    TermSignal term;
    QObject::connect(&term, &TermSignal::received, &sheet, [&sheet](int number) {
        lumora::Trace("Signal %d: ending", number);
        sheet.OnExit();
    });

    // Only one changer runs now, so no save of ours is under way.
    lumora::RemoveAtomicWriteLeftovers(CWallpaperLibrary::DefaultSettingsPath());
    // The restore record is kept per backend, by the wallpaper backend's name.
    lumora::WallpaperRestoreRecord restoreRecord(GetSettingsFolder(), wallpaper->Name());
    // The window comes up while the user's wallpaper is saved; the first
    // change waits for that save.
    lumora::SavingWallpaper saving(*wallpaper, restoreRecord, lumora::SavingWallpaper::LauncherFor(*wallpaper));
    std::string lockWhyNot;
    // The lock-screen backend is chosen from the desktop's environment variables; when none can be
    // made, `lockWhyNot` gets the reason, which the screen saver page shows.
    lumora::LockScreenKeeper lockScreen(
        lumora::CreateLockScreen(lumora::ChooseWallpaperBackend(std::getenv("XDG_CURRENT_DESKTOP"),
                                     std::getenv("WAYLAND_DISPLAY"), std::getenv("SWAYSOCK"), std::getenv("DISPLAY")),
            &lockWhyNot),
        GetSettingsFolder(), lumora::GetPicturesFolder());
    lockScreen.Start();
    lumora::Trace("CMD SHOW:%d", showCommand_);
    if (!trayAvailable)
        lumora::Trace("No system tray: the window minimises instead of hiding");

    // The pages change the wallpaper through `saving`, so that the first change waits for the
    // user's wallpaper to be saved.
    const int code = RunChanger(saving, sheet, lockScreen, lockWhyNot);
    // Runs after the sheet has ended: the lock screen is ended, then the saved wallpaper is put
    // back; a failure is only traced and leaves the exit code as it is.
    instance_ = nullptr;
    lockScreen.End();
    savedWallpaper = saving.Saved();
    if (!restoreRecord.End(saving, savedWallpaper))
        lumora::Trace("Putting back the wallpaper failed");
    return code;
}

int CWallpaperApp::RunChanger(lumora::DesktopWallpaper& wallpaper, CSheet& sheet,
    lumora::LockScreenKeeper& lockScreen, const std::string& lockWhyNot)
{
    // Declared before the pages, so it is destroyed after all of them when RunChanger returns.
    NetworkServices network(lumora::DefaultClock());
    lumora::DBusSessionState session;
    CMainPanelPage::Options options;
    options.showCommand = showCommand_;
    // The window shows first and the first picture joins it when decoded.
    options.decodeAside = [](std::function<void()> decode) { return std::thread(std::move(decode)); };
    CMainPanelPage mainPanel(lumora::DefaultClock(), wallpaper, network.Control(), options);
    mainPanel.SetSessionState(&session);
    mainPanel.SetLockScreen(&lockScreen);
    // Maps the panel's result onto the outcome sent back to the asking process: Shown and
    // NoPicture carry over, Failed and any other value give Failed.
    if (instance_)
        instance_->SetNextHandler([&mainPanel] {
            switch (mainPanel.ChangeNow()) {
            case CMainPanelPage::ChangeResult::Shown:
                return lumora::SingleInstance::NextOutcome::Shown;
            case CMainPanelPage::ChangeResult::NoPicture:
                return lumora::SingleInstance::NextOutcome::NoPicture;
            case CMainPanelPage::ChangeResult::Failed:
                break;
            }
            return lumora::SingleInstance::NextOutcome::Failed;
        });
    // Made before the search page but added after it, so the tabs read: main panel, search,
    // downloads, local images, screen saver.
    CDownloadsPage downloadsPage(mainPanel.Library());
    sheet.AddPage(&mainPanel);
    CSearchPage searchPage(mainPanel.library, lumora::DefaultClock(), network.Control(), {});
    sheet.AddPage(&searchPage);
    sheet.AddPage(&downloadsPage);
    CLocalImagesPage localImagesPage(mainPanel.library);
    sheet.AddPage(&localImagesPage);
    CScreenSaverDlg saverPage(lumora::CreateScreenSaverRegistration());
    saverPage.library = &mainPanel.Library();
    saverPage.settingsPath = mainPanel.SettingsPath();
    // An empty reason means the lock screen is available.
    saverPage.lockScreenWhyNot = lockScreen.Available() ? QString() : QString::fromStdString(lockWhyNot);
    saverPage.lockScreenChanged = [&lockScreen, &mainPanel] {
        const std::string shown = mainPanel.WallpaperPath();
        // The lock screen follows only a wallpaper path that is set and readable.
        if (!shown.empty() && ::access(shown.c_str(), R_OK) == 0)
            lockScreen.WallpaperChanged(shown);
    };
    sheet.AddPage(&saverPage);
    // Blocks until OnExit; its return value is not used, and RunChanger always returns 0.
    sheet.DoModal(showCommand_);
    // Cleared before `mainPanel`, which the handler captures, is destroyed.
    if (instance_)
        instance_->SetNextHandler({});
    return 0;
}
