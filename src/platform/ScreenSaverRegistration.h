// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumora {

// Makes Lumora known to the screen savers that Linux desktops run. The saver
// is the "lumora.scr" link next to the executable; `active` asks for it to be
// the one that runs (ticked) or only to stay available (unticked).
class ScreenSaverRegistration {
public:
    virtual ~ScreenSaverRegistration() = default;
    virtual std::string Name() const = 0;
    // False when something could not be written; `error` then holds a
    // sentence for the user. What could not be changed safely is left as it was.
    virtual bool Register(const std::string& saverPath, bool active, std::string& error) = 0;
};

// XScreenSaver's "~/.xscreensaver", and the .desktop file that the MATE and
// XFCE screen savers list. `home` and `dataHome` empty: $HOME and
// $XDG_DATA_HOME (default ~/.local/share). `stateFolder` keeps the user's
// previous XScreenSaver mode while Lumora is the active one.
std::unique_ptr<ScreenSaverRegistration> CreateScreenSaverRegistration(std::string home = {},
                                                                       std::string dataHome = {},
                                                                       std::string stateFolder = {});

// "applications/screensavers/lumora.desktop" under a data folder.
class DesktopFileSaverRegistration final : public ScreenSaverRegistration {
public:
    explicit DesktopFileSaverRegistration(std::string dataHome);
    std::string Name() const override { return "desktop file"; }
    bool Register(const std::string& saverPath, bool active, std::string& error) override;
    std::string FilePath() const;

private:
    std::string dataHome_;
};

// Runs several registrations; every one is tried, errors are joined.
class CombinedSaverRegistration final : public ScreenSaverRegistration {
public:
    explicit CombinedSaverRegistration(std::vector<std::unique_ptr<ScreenSaverRegistration>> parts);
    std::string Name() const override { return "all"; }
    bool Register(const std::string& saverPath, bool active, std::string& error) override;

private:
    std::vector<std::unique_ptr<ScreenSaverRegistration>> parts_;
};

// Records the calls, for the tests of the page.
class FakeScreenSaverRegistration final : public ScreenSaverRegistration {
public:
    struct Call {
        std::string saverPath;
        bool active;
    };
    std::string Name() const override { return "fake"; }
    bool Register(const std::string& saverPath, bool active, std::string& error) override;

    std::vector<Call> calls;
    std::string failWith; // non-empty: Register fails with this text
};

// Replaces `path` as a whole or not at all (temporary file in the same folder,
// flushed and renamed over it). A link is followed, so the file it names is
// replaced; an existing file keeps its permission bits, a new one gets `mode`.
bool WriteTextFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0644);

} // namespace lumora
