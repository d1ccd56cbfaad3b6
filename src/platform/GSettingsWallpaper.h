// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesktopWallpaper.h"

#include <string>
#include <vector>

typedef struct _GSettings GSettings;

namespace lumora {

// Desktops that keep their wallpaper in GSettings: the GNOME family
// (org.gnome.desktop.background picture-uri and picture-uri-dark), Cinnamon
// (org.cinnamon.desktop.background picture-uri) and MATE
// (org.mate.background picture-filename, a plain path).
class GSettingsWallpaper : public DesktopWallpaper {
public:
    struct Kind {
        std::string name;
        std::string schema;
        std::vector<std::string> keys; // keys missing from the installed schema are skipped
        bool valuesAreUris;
    };
    static Kind Gnome();
    static Kind Cinnamon();
    static Kind Mate();
    // How the picture is placed; saved with the pictures, "spanned" for a
    // canvas of several screens.
    static const char* const kOptionsKey;

    explicit GSettingsWallpaper(Kind kind);
    ~GSettingsWallpaper() override;
    GSettingsWallpaper(const GSettingsWallpaper&) = delete;
    GSettingsWallpaper& operator=(const GSettingsWallpaper&) = delete;

    // False when the schema is not installed; every call then fails.
    bool IsAvailable() const { return settings_ != nullptr; }

    std::string Name() const override { return kind_.name; }
    std::string Get() override;
    bool Set(const std::string& imagePath) override;
    bool Restore(const std::string& saved) override;
    // GNOME's picture-uri and picture-uri-dark, each from its own file.
    bool SetLightDark(const std::string& lightPath, const std::string& darkPath) override;
    bool HasLightDark() const override { return settings_ && keys_.size() == 2 && kind_.valuesAreUris; }

    // A picture per monitor, or one across them all: one canvas of the
    // monitors' layout shown with picture-options "spanned"; the user's own
    // picture-options is part of what Get saves (wallpaper/GSettingsScreens.cpp).
    std::vector<MonitorInfo> Monitors() override;
    bool SetPerScreen(const std::vector<ScreenPicture>& pictures) override;
    bool SetPerScreenImages(const std::vector<ScreenPicture>& pictures, const std::vector<QImage>& images) override;

private:
    bool SetKeyToFile(const std::string& key, const std::string& imagePath);
    // Shows the file at imagePath under every picture key.
    bool ShowFile(const std::string& imagePath);
    // picture-options as it was before a canvas made it "spanned".
    void PutBackOptions();

    std::string ReadKey(const std::string& key) const;
    bool WriteKey(const std::string& key, const std::string& value);

    Kind kind_;
    std::vector<std::string> keys_; // those the schema has
    bool hasOptions_ = false;       // the schema has picture-options
    std::string userOptions_;       // picture-options before our "spanned"; empty: not changed
    GSettings* settings_ = nullptr;
};

} // namespace lumora
