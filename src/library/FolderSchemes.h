// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string>
#include <vector>

class CImageFolder;
class CWallpaperLibrary;

namespace lumora {

// Which colour scheme a folder of "My local images" serves. Both is every
// folder's default, and with every folder at Both the changer picks exactly
// as it always did.
enum class FolderScheme { Both = 0, Dark = 1, Light = 2 };

// Kept in the own settings file under "FolderSchemes/<folder path, percent
// encoded>" as "dark" or "light"; Both is the key's absence.
QString FolderSchemeKey(const std::string& folderPath);
FolderScheme ReadFolderScheme(const std::string& folderPath);
bool WriteFolderScheme(const std::string& folderPath, FolderScheme scheme);

// True when an enabled folder of the library is marked for one scheme only.
bool AnyFolderMarked(const CWallpaperLibrary& library);

// For its lifetime, leaves enabled only the folders that serve the given
// scheme (theirs and Both); the download folder always serves both. Where no
// folder is marked, or no enabled folder serves the scheme, nothing changes.
// Ticks are put back as they were when the scope ends.
class SchemeFolderScope {
public:
    SchemeFolderScope(CWallpaperLibrary& library, bool dark);
    ~SchemeFolderScope();
    SchemeFolderScope(const SchemeFolderScope&) = delete;
    SchemeFolderScope& operator=(const SchemeFolderScope&) = delete;

    bool Active() const { return !disabled_.empty(); }

private:
    std::vector<CImageFolder*> disabled_;
};

} // namespace lumora
