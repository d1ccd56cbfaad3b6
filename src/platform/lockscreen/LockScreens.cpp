// SPDX-License-Identifier: GPL-3.0-or-later
#include <gio/gio.h>

#include "LockScreens.h"

#include "GSettingsWallpaper.h"
#include "KConfigFile.h"
#include "Trace.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace lumora {

namespace {

// The header text between the file's outer brackets, nested groups joined by "][", matched as a
// whole by the KConfig helpers.
constexpr char kGroup[] = "Greeter][Wallpaper][org.kde.image][General";
constexpr char kKey[] = "Image";

// Looks the schema up through the default schema source first, because GSettings aborts on a
// schema or key that is not installed; a missing source or schema answers false.
bool GnomeLockSchemaHasPicture()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.screensaver", TRUE) : nullptr;
    if (!schema)
        return false;
    const bool has = g_settings_schema_has_key(schema, "picture-uri");
    g_settings_schema_unref(schema);
    return has;
}

} // namespace

// whyNot may be null and is written only when the result is null; the KDE case never fails here,
// even without a config file, since Set creates one.
std::unique_ptr<DesktopWallpaper> CreateLockScreen(WallpaperBackendKind kind, std::string* whyNot)
{
    switch (kind) {
    case WallpaperBackendKind::Kde:
        return std::make_unique<KdeLockScreen>();
    case WallpaperBackendKind::Gnome:
        if (GnomeLockSchemaHasPicture())
            return std::make_unique<GSettingsWallpaper>(
                GSettingsWallpaper::Kind{"gnome-lockscreen", "org.gnome.desktop.screensaver", {"picture-uri"}, true});
        if (whyNot)
            *whyNot = "This GNOME has no lock screen picture setting.";
        return nullptr;
    case WallpaperBackendKind::Xfce:
        // xfce4-screensaver draws the desktop's own wallpaper behind its
        // lock dialog, and light-locker hands over to the system's greeter.
        if (whyNot)
            *whyNot = "XFCE's lock screen shows the desktop's wallpaper; it has no picture of its own.";
        return nullptr;
    case WallpaperBackendKind::None:
        if (whyNot)
            *whyNot = "No desktop was found whose lock screen Lumora can set.";
        return nullptr;
    default:
        if (whyNot)
            *whyNot = "This desktop's lock screen has no picture Lumora can set (KDE Plasma and GNOME have).";
        return nullptr;
    }
}

KdeLockScreen::KdeLockScreen(std::string configPath)
    : path_(std::move(configPath))
{
    if (path_.empty())
        path_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString()
            + "/kscreenlockerrc";
}

// Leaves text untouched on any failure (the limit is 1 << 20 = 1,048,576 bytes); callers tell a
// missing file from an unreadable or oversized one by asking QFile::exists afterwards.
bool KdeLockScreen::ReadFile(std::string* text) const
{
    QFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A screen-locker file is small; anything huge is not one.
    if (file.size() > (1 << 20))
        return false;
    const QByteArray bytes = file.readAll();
    text->assign(bytes.constData(), size_t(bytes.size()));
    return true;
}

// QSaveFile writes to a temporary file and swaps it in only on commit, so a failed write leaves
// the old file whole; commit also reports an earlier write error.
bool KdeLockScreen::WriteFile(const std::string& text) const
{
    QSaveFile file(QString::fromStdString(path_));
    if (!file.open(QIODevice::WriteOnly)) {
        Trace("lock screen: cannot write %s", path_.c_str());
        return false;
    }
    file.write(text.data(), qint64(text.size()));
    return file.commit();
}

std::string KdeLockScreen::Get()
{
    std::string text;
    // An existing file that cannot be read yields an empty string, which Restore refuses, so
    // nothing is put back over a file never read.
    if (!ReadFile(&text))
        return QFile::exists(QString::fromStdString(path_)) ? std::string() : "2";
    std::string raw;
    return ReadKConfigEntry(text, kGroup, kKey, &raw) ? "1" + raw : "0";
}

bool KdeLockScreen::Set(const std::string& imagePath)
{
    std::string text;
    // A missing file reads as empty text, so the write below creates it holding only this group.
    if (!ReadFile(&text) && QFile::exists(QString::fromStdString(path_)))
        return false;
    std::string raw;
    const std::string shown = ReadKConfigEntry(text, kGroup, kKey, &raw) ? PathFromFileUri(raw) : std::string();
    // The locker keeps the picture it loaded for a path.
    const std::string alias = MakeWallpaperAlias(imagePath, shown);
    // An empty alias or URI leaves the file untouched and reports failure.
    const std::string uri = alias.empty() ? std::string() : FileUriFromPath(alias);
    if (uri.empty())
        return false;
    return WriteFile(WriteKConfigEntry(text, kGroup, kKey, EscapeKConfigValue(uri)));
}

bool KdeLockScreen::Restore(const std::string& saved)
{
    if (saved.empty())
        return false;
    std::string text;
    const bool exists = ReadFile(&text);
    // The value Get saved is still escaped, so it goes back without EscapeKConfigValue.
    if (saved[0] == '1')
        return WriteFile(WriteKConfigEntry(text, kGroup, kKey, saved.substr(1)));
    // Saved "0" or "2" with no file now: there is nothing to take away.
    if (!exists)
        return true;
    const std::string without = RemoveKConfigEntry(text, kGroup, kKey);
    // The file was not there before our first change and holds nothing else.
    if (saved[0] == '2' && without.find_first_not_of(" \t\r\n") == std::string::npos)
        return QFile::remove(QString::fromStdString(path_));
    // When the entry was absent the text comes back unchanged and the file is not rewritten.
    return without == text || WriteFile(without);
}

} // namespace lumora
