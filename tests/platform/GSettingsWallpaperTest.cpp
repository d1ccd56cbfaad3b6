// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME, Cinnamon and MATE backends with GSettings' keyfile backend in the
// temporary XDG_CONFIG_HOME, read back by the `gsettings` tool, as another
// process of the desktop would.
#include <gio/gio.h>

#include "GSettingsWallpaper.h"
#include "TempXdg.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace lumora {
namespace {

std::string Run(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 512> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        out.append(buf.data(), n);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What another process sees, unquoted: gsettings prints 'value'.
std::string GsettingsGet(const std::string& schema, const std::string& key)
{
    std::string value = Run("gsettings get " + schema + " " + key);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class GSettingsWallpaperTest : public ::testing::TestWithParam<GSettingsWallpaper::Kind> {
protected:
    static void SetUpTestSuite()
    {
        // Before GIO picks its settings backend, which it does once.
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    }

    // The value a desktop reads for `path`: a URI or the plain path.
    std::string Value(const std::string& path) const
    {
        return GetParam().valuesAreUris ? FileUriFromPath(path) : path;
    }
    std::string Shown(const std::string& key) const
    {
        const std::string value = GsettingsGet(GetParam().schema, key);
        return GetParam().valuesAreUris ? PathFromFileUri(value) : value;
    }
};

TEST_P(GSettingsWallpaperTest, TwoChangesInARowBothShowAndRestoreBringsTheStartBack)
{
    const GSettingsWallpaper::Kind& kind = GetParam();
    // The user's own picture, set in this process: GIO's keyfile backend
    // would notice a write by another process only from a main loop.
    const std::string user = Value("/usr/share/backgrounds/user picture.jpg");
    GSettings* settings = g_settings_new(kind.schema.c_str());
    for (const std::string& key : kind.keys)
        g_settings_set_string(settings, key.c_str(), user.c_str());
    g_settings_sync();
    g_object_unref(settings);
    for (const std::string& key : kind.keys)
        ASSERT_EQ(GsettingsGet(kind.schema, key), user);

    GSettingsWallpaper wallpaper(kind);
    ASSERT_TRUE(wallpaper.IsAvailable()) << kind.schema << " is installed by scripts/deps.sh";
    const std::string saved = wallpaper.Get();

    const std::string folder = test::MakeTempFolder(kind.name);
    const std::string image = folder + "/wallpaper.bmp";
    WriteFile(image, "first image");
    ASSERT_TRUE(wallpaper.Set(image));
    const std::string first = Shown(kind.keys.front());
    EXPECT_EQ(ReadFile(first), "first image");
    for (const std::string& key : kind.keys)
        EXPECT_EQ(Shown(key), first) << key;

    std::remove(image.c_str());
    WriteFile(image, "second image");
    ASSERT_TRUE(wallpaper.Set(image));
    const std::string second = Shown(kind.keys.front());
    EXPECT_NE(second, first) << "an unchanged value would not make the desktop reload";
    EXPECT_EQ(ReadFile(second), "second image");

    ASSERT_TRUE(wallpaper.Restore(saved));
    for (const std::string& key : kind.keys)
        EXPECT_EQ(GsettingsGet(kind.schema, key), user) << key;
}

INSTANTIATE_TEST_SUITE_P(Desktops, GSettingsWallpaperTest,
    ::testing::Values(GSettingsWallpaper::Gnome(), GSettingsWallpaper::Cinnamon(), GSettingsWallpaper::Mate()),
    [](const auto& info) { return info.param.name; });

TEST(GSettingsWallpaper, MissingSchemaFailsInsteadOfAborting)
{
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    GSettingsWallpaper wallpaper({"nowhere", "org.example.no.such.schema", {"picture-uri"}, true});
    EXPECT_FALSE(wallpaper.IsAvailable());
    EXPECT_EQ(wallpaper.Get(), "");
    EXPECT_FALSE(wallpaper.Set("/tmp/wallpaper.bmp"));
    EXPECT_FALSE(wallpaper.Restore("file:///x"));

    // A key the installed schema lacks is skipped, the others still work.
    GSettingsWallpaper partial({"partial", "org.gnome.desktop.background", {"no-such-key", "picture-uri"}, true});
    ASSERT_TRUE(partial.IsAvailable());
    const std::string folder = test::MakeTempFolder("partial");
    WriteFile(folder + "/wallpaper.bmp", "x");
    EXPECT_TRUE(partial.Set(folder + "/wallpaper.bmp"));
}

} // namespace
} // namespace lumora
