// SPDX-License-Identifier: GPL-3.0-or-later
// The main panel's side of the session: no automatic change while the screen
// is locked or a window is full screen, no search start while locked or on
// battery, the pictures of the colour scheme in force, and the lock screen.
#include "CMainPanelPage.h"

#include "DesktopWallpaper.h"
#include "FolderSchemes.h"
#include "Folders.h"
#include "LockScreenKeeper.h"
#include "OwnSettings.h"
#include "SessionState.h"
#include "Trace.h"

#include <cstdio>

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

void CMainPanelPage::SetSessionState(lumora::SessionState* session)
{
    if (session_)
        session_->SetChangedCallback(nullptr);
    session_ = session;
    if (!session_)
        return;
    lastScheme_ = static_cast<int>(session_->Scheme());
    session_->SetChangedCallback([this] { OnSessionChanged(); });
}

bool CMainPanelPage::SearchesWaitOnBattery()
{
    return !lumora::ReadOwnBool(QStringLiteral("Session/searchOnBattery"), false);
}

bool CMainPanelPage::SearchAllowed()
{
    return !session_ || !lumora::IsSearchPaused(*session_, SearchesWaitOnBattery());
}

void CMainPanelPage::AutomaticChange()
{
    if (!IsCreated())
        return;
    // However many periods pass while paused, one change makes up for them.
    if (session_ && lumora::IsChangePaused(*session_)) {
        pendingChange_ = true;
        return;
    }
    pendingChange_ = false;
    if (lumora::AnyFolderMarked(library))
        ShowSchemeImage();
    else
        ShowNextImage(false);
}

void CMainPanelPage::OnSessionChanged()
{
    const int scheme = static_cast<int>(session_->Scheme());
    const bool schemeChanged = scheme != lastScheme_
        && lumora::IsDark(lumora::ColorScheme(scheme)) != lumora::IsDark(lumora::ColorScheme(lastScheme_));
    lastScheme_ = scheme;
    if ((schemeChanged && lumora::AnyFolderMarked(library)) || pendingChange_)
        AutomaticChange();
}

bool CMainPanelPage::ShowSchemeImage()
{
    const bool dark = session_ && lumora::IsDark(session_->Scheme());
    otherSchemeFile_.clear();
    // A picture over several screens owns both of the desktop's keys.
    const bool oneScreenPicture = lumora::ReadOwnInt(QStringLiteral("Screens/mode"), 0, 0, 2)
        == int(lumora::ScreensMode::Same);
    if (wallpaper_.HasLightDark() && oneScreenPicture) {
        // The other scheme's picture first, into a file of its own; the
        // desktop gets both once the picture of the scheme in force is shown.
        const std::string wallpaperPath = WallpaperPath();
        lumora::SchemeFolderScope other(library, !dark);
        if (!wallpaperPath.empty() && library.PickNextImage(nullptr, "*.*")) {
            const std::string picture = library.GetCurrentImage();
            const std::string file =
                lumora::JoinPath(FolderOf(wallpaperPath), dark ? "wallpaper-light.bmp" : "wallpaper-dark.bmp");
            CImage full;
            if (full.Load(picture, CWallpaperLibrary::FormatOfFile(picture))
                && full.Save(file, IMAGE_FORMAT_BMP, CImage::Durability::Cache)) {
                otherSchemeFile_ = file;
                otherSchemeDark_ = !dark;
            }
        }
    }
    lumora::SchemeFolderScope scope(library, dark);
    return ShowNextImage(false);
}

void CMainPanelPage::AfterWallpaperShown(const std::string& wallpaperPath)
{
    if (!otherSchemeFile_.empty() && wallpaper_.HasLightDark() && lumora::AnyFolderMarked(library)) {
        const bool ok = otherSchemeDark_ ? wallpaper_.SetLightDark(wallpaperPath, otherSchemeFile_)
                                         : wallpaper_.SetLightDark(otherSchemeFile_, wallpaperPath);
        if (!ok)
            lumora::Trace("Setting the light and dark wallpapers failed: %s", wallpaper_.Name().c_str());
    }
    if (lockScreen_)
        lockScreen_->WallpaperChanged(wallpaperPath);
}
