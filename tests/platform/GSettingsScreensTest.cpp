// SPDX-License-Identifier: GPL-3.0-or-later
// A picture per monitor on the GSettings desktops, through GIO's memory
// backend: one canvas of the layout shown "spanned" under both picture keys,
// and the user's own picture-options back at exit and after a crash.
#include <gio/gio.h>

#include "GSettingsWallpaper.h"
#include "TempXdg.h"
#include "WallpaperFields.h"

#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lumora {
namespace {

class GSettingsScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }

    void SetUp() override
    {
        settings_ = g_settings_new("org.gnome.desktop.background");
        g_settings_set_string(settings_, "picture-uri", "file:///usr/share/backgrounds/user.jpg");
        g_settings_set_string(settings_, "picture-uri-dark", "file:///usr/share/backgrounds/user-dark.jpg");
        g_settings_set_string(settings_, "picture-options", "scaled");
        folder_ = test::MakeTempFolder("gsettings-screens");
    }
    void TearDown() override { g_object_unref(settings_); }

    std::string Key(const char* key) const
    {
        gchar* value = g_settings_get_string(settings_, key);
        std::string out = value;
        g_free(value);
        return out;
    }

    // A landscape monitor and, 40 pixels to its right and 20 lower, a
    // portrait one; red and green pictures written as the changer does.
    std::vector<ScreenPicture> Pictures(std::vector<QImage>& images, QColor left, QColor right)
    {
        MonitorInfo l{"L", 0, 0, 160, 90, 1.0, true};
        MonitorInfo p{"P", 200, 20, 90, 160, 1.0, false};
        images = {QImage(160, 90, QImage::Format_RGB32), QImage(90, 160, QImage::Format_RGB32)};
        images[0].fill(left);
        images[1].fill(right);
        images[0].save(QString::fromStdString(folder_ + "/wallpaper-1.bmp"));
        images[1].save(QString::fromStdString(folder_ + "/wallpaper-2.bmp"));
        return {{l, folder_ + "/wallpaper-1.bmp", "/pictures/l.jpg"}, {p, folder_ + "/wallpaper-2.bmp", "/pictures/p.jpg"}};
    }

    GSettings* settings_ = nullptr;
    std::string folder_;
};

TEST_F(GSettingsScreens, OneCanvasOfTheLayoutSpannedUnderBothKeys)
{
    GSettingsWallpaper wallpaper(GSettingsWallpaper::Gnome());
    ASSERT_TRUE(wallpaper.IsAvailable());
    const std::string saved = wallpaper.Get();

    std::vector<QImage> images;
    ASSERT_TRUE(wallpaper.SetPerScreen(Pictures(images, Qt::red, Qt::green)));
    EXPECT_EQ(Key("picture-options"), "spanned");
    const std::string uri = Key("picture-uri");
    EXPECT_EQ(Key("picture-uri-dark"), uri) << "dark mode shows it too";
    const QImage canvas(QString::fromStdString(PathFromFileUri(uri)));
    ASSERT_EQ(canvas.size(), QSize(290, 180)) << "the layout's bounding box";
    EXPECT_EQ(canvas.pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(canvas.pixel(159, 89), QColor(Qt::red).rgb());
    EXPECT_EQ(canvas.pixel(200, 20), QColor(Qt::green).rgb());
    EXPECT_EQ(canvas.pixel(289, 179), QColor(Qt::green).rgb());
    EXPECT_EQ(canvas.pixel(180, 50), QColor(Qt::black).rgb()) << "the gap";
    EXPECT_EQ(canvas.pixel(100, 150), QColor(Qt::black).rgb()) << "below the landscape monitor";

    // The next change shows under a new name, or the desktop would not reload.
    ASSERT_TRUE(wallpaper.SetPerScreenImages(Pictures(images, Qt::blue, Qt::yellow), images));
    EXPECT_NE(Key("picture-uri"), uri);
    EXPECT_EQ(QImage(QString::fromStdString(PathFromFileUri(Key("picture-uri")))).pixel(0, 0), QColor(Qt::blue).rgb());

    // Back to one picture: the user's placement comes back with it.
    QImage one(16, 9, QImage::Format_RGB32);
    one.fill(Qt::white);
    ASSERT_TRUE(one.save(QString::fromStdString(folder_ + "/wallpaper.bmp")));
    ASSERT_TRUE(wallpaper.Set(folder_ + "/wallpaper.bmp"));
    EXPECT_EQ(Key("picture-options"), "scaled");

    // At exit everything is the user's again.
    ASSERT_TRUE(wallpaper.SetPerScreen(Pictures(images, Qt::red, Qt::green)));
    ASSERT_TRUE(wallpaper.Restore(saved));
    EXPECT_EQ(Key("picture-options"), "scaled");
    EXPECT_EQ(Key("picture-uri"), "file:///usr/share/backgrounds/user.jpg");
    EXPECT_EQ(Key("picture-uri-dark"), "file:///usr/share/backgrounds/user-dark.jpg");
}

TEST_F(GSettingsScreens, AfterACrashTheSavedRecordPutsTheOptionsBack)
{
    std::string saved;
    {
        // The run that is killed: it saved the user's wallpaper, showed a
        // canvas and never put anything back.
        GSettingsWallpaper wallpaper(GSettingsWallpaper::Gnome());
        saved = wallpaper.Get();
        std::vector<QImage> images;
        ASSERT_TRUE(wallpaper.SetPerScreen(Pictures(images, Qt::red, Qt::green)));
        ASSERT_EQ(Key("picture-options"), "spanned");
    }
    // The next run knows nothing but the record.
    GSettingsWallpaper next(GSettingsWallpaper::Gnome());
    ASSERT_TRUE(next.Restore(saved));
    EXPECT_EQ(Key("picture-options"), "scaled");
    EXPECT_EQ(Key("picture-uri"), "file:///usr/share/backgrounds/user.jpg");

    // A record of an older Lumora has only the pictures and leaves the
    // placement as it finds it.
    g_settings_set_string(settings_, "picture-options", "zoom");
    ASSERT_TRUE(next.Restore(PackWallpaperFields({"file:///a.jpg", "file:///b.jpg"})));
    EXPECT_EQ(Key("picture-options"), "zoom");
    EXPECT_EQ(Key("picture-uri-dark"), "file:///b.jpg");
}

TEST_F(GSettingsScreens, TheUsersOwnSpannedIsLeftAlone)
{
    g_settings_set_string(settings_, "picture-options", "spanned");
    GSettingsWallpaper wallpaper(GSettingsWallpaper::Gnome());
    std::vector<QImage> images;
    ASSERT_TRUE(wallpaper.SetPerScreen(Pictures(images, Qt::red, Qt::green)));
    QImage one(16, 9, QImage::Format_RGB32);
    one.fill(Qt::white);
    ASSERT_TRUE(one.save(QString::fromStdString(folder_ + "/wallpaper.bmp")));
    ASSERT_TRUE(wallpaper.Set(folder_ + "/wallpaper.bmp"));
    EXPECT_EQ(Key("picture-options"), "spanned");
}

TEST_F(GSettingsScreens, MateAndCinnamonSpanToo)
{
    for (const GSettingsWallpaper::Kind& kind : {GSettingsWallpaper::Cinnamon(), GSettingsWallpaper::Mate()}) {
        SCOPED_TRACE(kind.name);
        GSettings* s = g_settings_new(kind.schema.c_str());
        g_settings_set_string(s, "picture-options", "centered");
        GSettingsWallpaper wallpaper(kind);
        ASSERT_TRUE(wallpaper.IsAvailable());
        const std::string saved = wallpaper.Get();
        std::vector<QImage> images;
        ASSERT_TRUE(wallpaper.SetPerScreen(Pictures(images, Qt::red, Qt::green)));
        gchar* options = g_settings_get_string(s, "picture-options");
        EXPECT_STREQ(options, "spanned");
        g_free(options);
        ASSERT_TRUE(wallpaper.Restore(saved));
        options = g_settings_get_string(s, "picture-options");
        EXPECT_STREQ(options, "centered");
        g_free(options);
        g_object_unref(s);
    }
}

} // namespace
} // namespace lumora
