// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScreenSaverRegistration.h"

#include <optional>
#include <string>

namespace lumora {

// What registering does to "~/.xscreensaver". The file is a list of
// resources ("key: value", a value continued over lines ending in a
// backslash, comments starting with ! or #). Only the "mode:" and
// "selected:" lines and the Lumora entry of "programs:" are written; every
// other byte stays as it was.
struct XScreenSaverEdit {
    bool ok = false;
    std::string error;    // why the file is left alone
    bool writeFile = false;
    std::string content;  // the new file, when writeFile
    // The user's own "mode:" and "selected:" lines to put back when Lumora
    // stops being the active saver; kept in a state file of ours.
    bool writeState = false;
    bool removeState = false;
    std::string state;
};

// `existing`: the file, or nullopt when there is none. `state`: what a
// previous activation remembered, or nullopt. `defaults`: the system's
// default resources (app-defaults), which give a new program list its
// entries, or nullopt.
XScreenSaverEdit EditXScreenSaverFile(const std::optional<std::string>& existing, const std::string& saverPath,
                                      bool active, const std::optional<std::string>& state,
                                      const std::optional<std::string>& defaults);

// The command line that XScreenSaver runs: the path quoted for the shell when
// it needs it, then --root. Empty for a path that cannot stand in the file
// (line ends, backslashes, control characters).
std::string XScreenSaverCommand(const std::string& saverPath);

class XScreenSaverRegistration final : public ScreenSaverRegistration {
public:
    // `appDefaults` empty: the first of the usual app-defaults files that exists.
    XScreenSaverRegistration(std::string home, std::string stateFolder, std::string appDefaults = {});
    std::string Name() const override { return "XScreenSaver"; }
    bool Register(const std::string& saverPath, bool active, std::string& error) override;

    std::string FilePath() const;
    std::string StatePath() const;

private:
    std::string home_;
    std::string stateFolder_;
    std::string appDefaults_;
};

} // namespace lumora
