// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderSchemes.h"

#include "CWallpaperLibrary.h"
#include "OwnSettings.h"

#include <QSettings>
#include <QUrl>

namespace lumora {

// The path is encoded exactly as given, so "/a/b" and "/a/b/" get two different keys.
QString FolderSchemeKey(const std::string& folderPath)
{
    // A '/' would make groups of the path's parts.
    return QStringLiteral("FolderSchemes/")
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(folderPath)));
}

FolderScheme ReadFolderScheme(const std::string& folderPath)
{
    // Trimmed and lowercased, so " Dark " reads as Dark. Any other text reads as Both, and so does
    // a missing key, which reads as an empty string.
    const QString value = ReadOwnString(FolderSchemeKey(folderPath)).trimmed().toLower();
    if (value == QLatin1String("dark"))
        return FolderScheme::Dark;
    if (value == QLatin1String("light"))
        return FolderScheme::Light;
    return FolderScheme::Both;
}

bool WriteFolderScheme(const std::string& folderPath, FolderScheme scheme)
{
    auto settings = OpenOwnSettings();
    const QString key = FolderSchemeKey(folderPath);
    // Both is stored as the key's absence. When the key is already absent, the function returns
    // true without syncing, so the file is left untouched.
    if (scheme == FolderScheme::Both) {
        if (!settings->contains(key))
            return true;
        settings->remove(key);
    } else {
        settings->setValue(key, scheme == FolderScheme::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool AnyFolderMarked(const CWallpaperLibrary& library)
{
    // Only the folder list is walked: the download folder has no scheme.
    for (const CImageFolder* f = library.folders.get(); f; f = f->next.get())
        if (f->enabled && ReadFolderScheme(f->path) != FolderScheme::Both)
            return true;
    return false;
}

SchemeFolderScope::SchemeFolderScope(CWallpaperLibrary& library, bool dark)
{
    const FolderScheme other = dark ? FolderScheme::Light : FolderScheme::Dark;
    std::vector<CImageFolder*> others;
    bool anyServes = false;
    // Example with dark=true and enabled folders A (Dark) and B (Light): others becomes {B} and
    // anyServes is true, so B is turned off. If only B were enabled, nothing would change.
    for (CImageFolder* f = library.folders.get(); f; f = f->next.get()) {
        if (!f->enabled)
            continue;
        if (ReadFolderScheme(f->path) == other)
            others.push_back(f);
        else
            anyServes = true;
    }
    if (!anyServes)
        return;
    for (CImageFolder* f : others)
        f->enabled = false;
    // These are raw pointers into library.folders, so those records must stay in the list while
    // the scope lives. Only folders this scope turned off are turned back on.
    disabled_ = std::move(others);
}

SchemeFolderScope::~SchemeFolderScope()
{
    for (CImageFolder* f : disabled_)
        f->enabled = true;
}

} // namespace lumora
