// SPDX-License-Identifier: GPL-3.0-or-later
#include "PicturesFolder.h"

#include "Folders.h"

#include <QStandardPaths>

namespace lumora {

std::string GetUserPicturesFolder()
{
    // Qt gives an empty string when no pictures location is known, and then this function returns
    // empty too.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        return {};
    std::string path = pictures.toStdString();
    if (!MakeFolders(path))
        return {};
    return path;
}

std::string GetPicturesFolder()
{
    const std::string pictures = GetUserPicturesFolder();
    if (pictures.empty())
        return {};
    // Building on GetUserPicturesFolder makes each call create both levels, the pictures folder
    // and its lumora subfolder.
    std::string folder = JoinPath(pictures, "lumora");
    if (!MakeFolders(folder))
        return {};
    return folder;
}

} // namespace lumora
