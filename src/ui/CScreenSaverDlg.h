// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CPropertyPage.h"

#include <QSlider>
#include <functional>
#include <memory>
#include <string>

class CWallpaperLibrary;
namespace lumora {
class ScreenSaverRegistration;
}

// The "Screen saver" page: registers Lumora with the desktop's screen saver
// at once when its box is clicked, and sets whether the saver shows the date
// and the time and how often it changes the image (stored on Apply).
class CScreenSaverDlg : public CPropertyPage {
    Q_OBJECT
public:
    enum { IDD = 106, IDC_ENABLE_SAVER = 1072, IDC_SHOW_CLOCK = 1073, IDC_FREQUENCY = 1074, IDC_FREQUENCY_VALUE = 1075 };
    enum { kMinIntervalSec = 30, kMaxIntervalSec = 120 };
    enum {
        IDC_LOCK_AS_DESKTOP = 1080,
        IDC_LOCK_OWN_FOLDER = 1081,
        IDC_LOCK_LEAVE = 1082,
        IDC_LOCK_FOLDER = 1083,
        IDC_LOCK_BROWSE = 1084,
        IDC_LOCK_WHY_NOT = 1085
    };

    explicit CScreenSaverDlg(std::unique_ptr<lumora::ScreenSaverRegistration> registration,
                             QWidget* parent = nullptr);
    ~CScreenSaverDlg() override;

    bool OnApply() override;
    // The control notifications.
    void OnEnableSaver();
    void OnShowClock();
    void OnSliderReleased();
    void OnLockBrowse();

    std::string SaverPath() const;
    lumora::ScreenSaverRegistration& Registration() { return *registration_; }

    // Set by the sheet before the page is shown.
    CWallpaperLibrary* library = nullptr;
    std::string settingsPath;  // empty: the default settings file
    std::string moduleFolder;  // empty: the folder of the executable
    // Tells the user what went wrong; a message box unless tests replace it.
    std::function<void(const QString&)> showMessage;
    // Empty where the desktop's lock screen can be set; otherwise the line
    // that says why the lock-screen choices are greyed out.
    QString lockScreenWhyNot;
    // Called after Apply stored a new lock-screen choice.
    std::function<void()> lockScreenChanged;
    // Asks for the lock screen's own folder; a folder dialog unless tests
    // replace it. Empty when cancelled.
    std::function<QString()> chooseLockFolder;

    int lockMode = 0;      // LockScreenMode: 0 leave it alone, 1 as the desktop, 2 its own folder
    QString lockFolder;

    QSlider frequencySlider;
    int showClockBox = 0;
    int intervalSec = 0;
    int enableSaverBox = 0;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;
    std::map<int, QWidget*> AttachedControls() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowInterval(int seconds);
    void SetUpLockScreen();
    void ExchangeLockScreen(bool save);
    // The folder box and Browse... serve "its own folder" only.
    void EnableLockFolder();

    std::unique_ptr<lumora::ScreenSaverRegistration> registration_;
};
