// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "Folders.h"
#include "LibraryTestUtil.h"
#include "OwnSettings.h"
#include "SmallestPicture.h"

#include <QGuiApplication>
#include <QScreen>

#include <QFile>
#include <QSettings>
#include <QVariant>
#include <gtest/gtest.h>

using lumora::test::ReadAll;
using lumora::test::WriteFile;

namespace {

class OwnSettingsTest : public ::testing::Test {
protected:
    // lumora.ini is removed before and after each test, so values never carry over between tests.
    void SetUp() override { QFile::remove(lumora::OwnSettingsPath()); }
    void TearDown() override { QFile::remove(lumora::OwnSettingsPath()); }
};

TEST_F(OwnSettingsTest, LivesNextToTheOldSettingsFileAndLeavesItAlone)
{
    CWallpaperLibrary lib("/pics");
    const std::string oldPath = CWallpaperLibrary::DefaultSettingsPath();
    // The old settings file is saved first, so its bytes can be checked after lumora.ini is
    // written.
    ASSERT_TRUE(lib.Save(oldPath));
    const std::string before = ReadAll(oldPath);

    ASSERT_TRUE(lumora::WriteOwnValue("Screens/mode", 2));
    EXPECT_EQ(lumora::ReadOwnInt("Screens/mode", 0, 0, 2), 2);
    // lumora.ini sits in the same settings folder as the old file.
    EXPECT_EQ(lumora::OwnSettingsPath().toStdString(), lumora::JoinPath(lumora::GetSettingsFolder(), "lumora.ini"));
    EXPECT_EQ(ReadAll(oldPath), before);
}

TEST_F(OwnSettingsTest, MissingBadOrOutOfRangeValuesReadAsDefaults)
{
    // A missing key gives the caller's default, for each type.
    EXPECT_EQ(lumora::ReadOwnInt("A/missing", 7, 0, 10), 7);
    EXPECT_TRUE(lumora::ReadOwnBool("A/missing", true));
    EXPECT_EQ(lumora::ReadOwnString("A/missing", "x"), "x");

    WriteFile(lumora::OwnSettingsPath().toStdString(),
        "[A]\nword=hello\nbig=99999\nsmall=-5\nflag=maybe\nyes=true\n\x01\x02garbage line\n");
    // "hello" is no number, so the default 3 comes back. Values out of range are clamped instead:
    // 99999 gives 10 and -5 gives 0.
    EXPECT_EQ(lumora::ReadOwnInt("A/word", 3, 0, 10), 3);
    EXPECT_EQ(lumora::ReadOwnInt("A/big", 3, 0, 10), 10);
    EXPECT_EQ(lumora::ReadOwnInt("A/small", 3, 0, 10), 0);
    // "maybe" is no bool, and the result matches the default false.
    EXPECT_FALSE(lumora::ReadOwnBool("A/flag", false));
    EXPECT_TRUE(lumora::ReadOwnBool("A/yes", false));
}

// "Smallest picture" is half the primary screen until the user sets it.
TEST_F(OwnSettingsTest, SmallestPictureIsHalfTheScreenUntilSet)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Size in device pixels: for example, 1920x1080 at ratio 1 gives an initial bound of 960x540.
    const QSize size = screen->size() * screen->devicePixelRatio();
    const lumora::PictureBound initial = lumora::ReadSmallestPicture();
    EXPECT_EQ(initial.width, size.width() / 2);
    EXPECT_EQ(initial.height, size.height() / 2);

    ASSERT_TRUE(lumora::WriteSmallestPicture({1280, 0}));
    const lumora::PictureBound set = lumora::ReadSmallestPicture();
    EXPECT_EQ(set.width, 1280);
    EXPECT_EQ(set.height, 0) << "0 bounds nothing";

    CWallpaperLibrary lib("/pics");
    // LoadSmallestPicture copies the stored bound into the library's two fields.
    lumora::LoadSmallestPicture(lib);
    EXPECT_EQ(lib.smallestPictureWidth, 1280);
    EXPECT_EQ(lib.smallestPictureHeight, 0);
}

} // namespace
