// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// One entry of a KDE configuration file, edited the way kwriteconfig6 writes
// it while every other byte of the file stays as it was. `group` is the
// header as it stands between the outer brackets, nested groups included:
// "Greeter][Wallpaper][org.kde.image][General".

// The entry's value as it stands in the file (escaped); false when the group
// or the key is missing.
bool ReadKConfigEntry(const std::string& text, const std::string& group, const std::string& key,
    std::string* rawValue);

// The file with key=rawValue in the group: the entry's line replaced, or a
// new line after the group's last entry, or the group added at the end of
// the file after a blank line.
std::string WriteKConfigEntry(const std::string& text, const std::string& group, const std::string& key,
    const std::string& rawValue);

// The file without the entry; a group left without entries goes too, with
// the blank line WriteKConfigEntry put before it.
std::string RemoveKConfigEntry(const std::string& text, const std::string& group, const std::string& key);

// A value as KConfig escapes it: backslash, line ends, tabs, control
// characters, and spaces at either end.
std::string EscapeKConfigValue(const std::string& value);

} // namespace lumora
