// SPDX-License-Identifier: GPL-3.0-or-later
#include "WallpaperAlias.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace lumora {

namespace fs = std::filesystem;

std::string WallpaperAliasName(const std::string& imagePath, char which)
{
    // Example: /c/lumora/wallpaper.bmp with 'a' gives /c/lumora/.wallpaper-a.bmp; the stem and the
    // extension are kept, and the leading dot hides the file.
    const fs::path p(imagePath);
    std::string name = "." + p.stem().string() + "-" + which + p.extension().string();
    return (p.parent_path() / name).string();
}

std::string MakeWallpaperAlias(const std::string& imagePath, const std::string& currentPath)
{
    const std::string a = WallpaperAliasName(imagePath, 'a');
    const std::string b = WallpaperAliasName(imagePath, 'b');
    // When the desktop shows alias a, b is written. Any other path, an empty one included, gives
    // a.
    const std::string alias = currentPath == a ? b : a;

    // Replace, never write through: the alias the desktop shows now may share
    // the inode of the old image.
    if (::unlink(alias.c_str()) != 0 && errno != ENOENT) {
        Trace("wallpaper: cannot remove %s: %s", alias.c_str(), std::strerror(errno));
        return {};
    }
    // A hard link first. When it fails, a copy is written over the alias name, which the unlink
    // above has already freed.
    if (::link(imagePath.c_str(), alias.c_str()) == 0)
        return alias;
    std::error_code ec;
    fs::copy_file(imagePath, alias, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Trace("wallpaper: cannot make %s: %s", alias.c_str(), ec.message().c_str());
        return {};
    }
    return alias;
}

} // namespace lumora
