// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CGradientLabel.h"
#include "CPreviewWnd.h"
#include "CPropertyPage.h"
#include "CSkinButton.h"
#include "CWallpaperLibrary.h"
#include "ScreenWallpapers.h"
#include "wallpaper/ScreenLayoutWatcher.h"

#include <QFont>
#include <QTimer>
#include <functional>
#include <string>
#include <thread>

class INetSearchControl;
namespace lumora {
class DesktopWallpaper;
class IClock;
class LockScreenKeeper;
class SessionState;
} // namespace lumora

// The "Main panel": the preview of the current image, the buttons Next,
// Rotate, Delete and Save, the change period, the work mode and the status
// line. It owns the shared library, decides when the wallpaper changes and
// drives the network search.
class CMainPanelPage : public CPropertyPage {
    Q_OBJECT
public:
    enum { TIMER_CHANGE = 101, TIMER_STATUS = 102 };
    // Show command that starts the program in the notification area only.
    enum { SW_SHOWMINNOACTIVE = 7 };

    struct Options {
        std::string settingsPath;   // empty: the default settings file
        std::string wallpaperFolder; // empty: GetPicturesFolder(), which holds "wallpaper.bmp"
        std::string moduleFolder;   // empty: GetModuleFolder()
        int showCommand = 1;
        bool startTimers = true;    // tests step the timers by hand
        // Runs the first preview's decode off the UI thread, so that the
        // window shows before the picture is in, and returns the thread
        // that runs it (none when it runs some other way; tests hold it
        // back). Empty: the first picture is decoded before the page shows.
        std::function<std::thread(std::function<void()> decode)> decodeAside;
    };

    // `net` may be null (no network); `clock` and `wallpaper` must outlive the page.
    CMainPanelPage(lumora::IClock& clock, lumora::DesktopWallpaper& wallpaper,
                   INetSearchControl* net, Options options, QWidget* parent = nullptr);
    ~CMainPanelPage() override;

    CWallpaperLibrary& Library() { return library; }

    bool ShowImage(const std::string& path, bool previewOnly);
    bool ShowNextFrom(const std::string& folderPath, const std::string& pattern, bool previewOnly);
    // The next image of the rotation (NextFolder, then the rest of the cycle
    // when that folder has none to show); `chosenFolder` gets NextFolder's path.
    bool ShowNextImage(bool previewOnly, std::string* chosenFolder = nullptr);

    // Timer step; public so that tests can drive it without waiting.
    void OnTimer(int id);
    // What timer 101 does once the period has run out, asked for now (from
    // the shell, through the running instance).
    enum class ChangeResult { Shown, NoPicture, Failed };
    ChangeResult ChangeNow();
    void OnNext();
    void OnRotate();
    // Moves the current picture to the Trash ("Delete", without asking).
    void OnDelete();
    // The status line's note when Delete found no trash.
    static constexpr const char* kDeletedForGood = "No trash here: deleted for good";
    void OnSave();
    void OnWorkOffline();
    // What the status line says when Next, Rotate, Delete or Save find no
    // picture to work on.
    static const QString kNoPictureText;
    bool OnApply() override;

    // The session whose lock, full-screen windows, battery and colour scheme
    // the automatic changes and searches follow (CMainPanelSession.cpp).
    // Null, the default, changes and searches as Lumora always did. Both
    // must outlive the page.
    void SetSessionState(lumora::SessionState* session);
    void SetLockScreen(lumora::LockScreenKeeper* keeper) { lockScreen_ = keeper; }
    // A change fell due while paused; it happens once the pause ends.
    bool ChangePending() const { return pendingChange_; }
    // Searches wait while on battery ("Session/searchOnBattery" false).
    static bool SearchesWaitOnBattery();

    std::string WallpaperPath() const;
    std::string SettingsPath() const { return options_.settingsPath; }

    // Members, as the other pages and tests see them.
    QFont font;
    CSkinButton saveButton;
    CSkinButton deleteButton;
    CSkinButton rotateButton;
    CSkinButton nextButton;
    CPreviewWnd preview;
    CWallpaperLibrary library;
    CGradientLabel captionLabel;
    CGradientLabel statusLabel;
    CGradientLabel titleLabel;
    int workOffline = 0;
    int taskbarCookieValue = 0;
    int hoursValue = 0;
    int minutesValue = 0;
    // What each monitor shows under the "Screens" setting.
    lumora::ScreenWallpapers screens;

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    void DoDataExchange(bool save) override;
    std::map<int, QWidget*> AttachedControls() override;
    void paintEvent(QPaintEvent* e) override;

private:
    void LoadSkins();
    void SetUpPreview();
    void SetUpButtons();
    void SetUpLabels();
    void ShowFirstImage();
    // True when a picture is shown; otherwise says why not in the status
    // line, so that a click never does nothing without a word.
    bool HavePictureOrSayWhy();
    void AppendLog(const std::string& text);
    // A note in the status line that outlives the next connection-state tick.
    void ShowStatusNote(const QString& text);
    QSize PreviewPixels() const;
    std::string ModuleFolder() const;
    // The automatic change: now, or once the pause ends.
    void AutomaticChange();
    void OnSessionChanged();
    bool SearchAllowed();
    // The next picture from the folders of the scheme in force; on a desktop
    // with a light and a dark picture, one of each.
    bool ShowSchemeImage();
    // After each wallpaper change: the desktop's other-scheme picture and
    // the lock screen.
    void AfterWallpaperShown(const std::string& wallpaperPath);

    lumora::IClock& clock_;
    lumora::DesktopWallpaper& wallpaper_;
    INetSearchControl* net_;
    Options options_;
    QTimer changeTimer_;
    QTimer statusTimer_;
    lumora::SessionState* session_ = nullptr;
    lumora::LockScreenKeeper* lockScreen_ = nullptr;
    bool pendingChange_ = false;
    bool statusNote_ = false;
    uint32_t statusNoteUntil_ = 0;
    int lastScheme_ = 0;
    // The other scheme's picture of the last change, for desktops with both.
    std::string otherSchemeFile_;
    bool otherSchemeDark_ = false;
    // A picture per screen is composed again when the monitors change.
    lumora::ScreenLayoutWatcher layoutWatcher_;
    bool screensShown_ = false;
    void OnLayoutChanged();
    // The first preview, decoded aside; a picture shown in between wins.
    void DecodePreviewAside(const std::string& path, int format, QSize target);
    void FirstPreviewDecoded(const std::string& path, CImage& decoded, bool ok, unsigned generation);
    bool decodeNextAside_ = false;
    unsigned previewGeneration_ = 0;
    std::thread previewThread_;
};
