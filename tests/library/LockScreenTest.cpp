// SPDX-License-Identifier: GPL-3.0-or-later
// The lock screen's picture: Plasma's kscreenlockerrc edited byte for byte,
// the keeper's modes, and the user's picture back after a kill -9.
#include "CWallpaperLibrary.h"
#include "FakeDesktopWallpaper.h"
#include "FolderSchemes.h"
#include "KConfigFile.h"
#include "LibraryTestUtil.h"
#include "LockScreenKeeper.h"
#include "LockScreens.h"
#include "OwnSettings.h"
#include "TempXdg.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"

#include <QFile>
#include <QSettings>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora::test::ReadAll;
using lumora::test::WriteFile;

namespace {

// Nested KConfig group written with "][" between its parts, so that in brackets it matches the
// header "[Greeter][Wallpaper][org.kde.image][General]".
constexpr char kGroup[] = "Greeter][Wallpaper][org.kde.image][General";

// A user's kscreenlockerrc with an Image entry in the greeter group between other groups. Tests
// compare the file to it byte for byte to show that only the one line changed, or that all of it
// came back.
const char kUserFile[] = "[$Version]\n"
                         "update_info=kscreenlocker.upd:0.1-autolock\n"
                         "\n"
                         "[Daemon]\n"
                         "Autolock=false\n"
                         "Timeout=15\n"
                         "\n"
                         "[Greeter]\n"
                         "WallpaperPlugin=org.kde.image\n"
                         "\n"
                         "[Greeter][Wallpaper][org.kde.image][General]\n"
                         "FillMode=2\n"
                         "Image=file:///home/me/Pictures/lake.jpg\n"
                         "PreviewImage=file:///home/me/Pictures/lake.jpg\n"
                         "\n"
                         "[Greeter][LnF]\n"
                         "showMediaControls=false\n";

// Each case writes Image into its starting text, checks every byte of the result, then reads the
// entry back from that result.
TEST(KConfigFileTest, WritesOneEntryAndKeepsEveryOtherByte)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string entry = "Image=file:///p/x.bmp\n";
    // Traced: with no text, only the header and entry; without a final newline, "\n" and a blank
    // line come before the new group; a group without the key takes the entry after its last key
    // and before the blank line; an existing Image is replaced in its own group only, so [A]'s
    // Image stays; Image[de] does not count as Image.
    const Case cases[] = {
        {"no file", "", "[Greeter][Wallpaper][org.kde.image][General]\n" + entry},
        {"other groups, no final line end", "[Daemon]\nTimeout=5",
         "[Daemon]\nTimeout=5\n\n[Greeter][Wallpaper][org.kde.image][General]\n" + entry},
        {"group without the key, blank line after",
         "[Greeter][Wallpaper][org.kde.image][General]\nFillMode=2\n\n[Daemon]\nTimeout=5\n",
         "[Greeter][Wallpaper][org.kde.image][General]\nFillMode=2\n" + entry + "\n[Daemon]\nTimeout=5\n"},
        {"key replaced in place",
         "[A]\nImage=keep\n[Greeter][Wallpaper][org.kde.image][General]\nImage=old\nPreviewImage=old\n",
         "[A]\nImage=keep\n[Greeter][Wallpaper][org.kde.image][General]\n" + entry + "PreviewImage=old\n"},
        {"localised entry is another key",
         "[Greeter][Wallpaper][org.kde.image][General]\nImage[de]=x\n",
         "[Greeter][Wallpaper][org.kde.image][General]\nImage[de]=x\n" + entry},
    };
    for (const Case& c : cases) {
        const std::string written = lumora::WriteKConfigEntry(c.before, kGroup, "Image", "file:///p/x.bmp");
        EXPECT_EQ(written, c.after) << c.name;
        std::string raw;
        ASSERT_TRUE(lumora::ReadKConfigEntry(written, kGroup, "Image", &raw)) << c.name;
        EXPECT_EQ(raw, "file:///p/x.bmp") << c.name;
    }
}

TEST(KConfigFileTest, RemovingWhatWasAddedGivesTheFileBack)
{
    // Empty text, text without the group, and a group that exists without the key: each is a shape
    // the write handles differently.
    for (const std::string before : {std::string(), std::string("[Daemon]\nTimeout=5\n"),
             std::string("[Greeter][Wallpaper][org.kde.image][General]\nFillMode=2\n\n[X]\ny=1\n")}) {
        const std::string written = lumora::WriteKConfigEntry(before, kGroup, "Image", "file:///a");
        // Removal must undo every byte the write added, including a group header and blank line it
        // created, not only the Image line.
        EXPECT_EQ(lumora::RemoveKConfigEntry(written, kGroup, "Image"), before) << before;
    }
}

TEST(KConfigFileTest, EscapesAsKConfigDoes)
{
    // Spaces inside the value are kept. Leading and trailing spaces become \s, the backslash is
    // doubled, newline and tab are written as \n and \t, and a control byte becomes \x01.
    EXPECT_EQ(lumora::EscapeKConfigValue("file:///a b/c"), "file:///a b/c");
    EXPECT_EQ(lumora::EscapeKConfigValue(" x\\y\n\t "), "\\sx\\\\y\\n\\t\\s");
    // The length is given explicitly so that the string keeps its \x01 byte.
    EXPECT_EQ(lumora::EscapeKConfigValue(std::string("a\x01", 2)), "a\\x01");
}

class LockScreenTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder. Removing lumora.ini means the lock screen mode is read at its
    // default, and the first test shows that default leaves the lock screen alone.
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("lock");
        config = root + "/kscreenlockerrc";
        settingsFolder = root + "/settings";
        pictures = root + "/pictures";
        std::filesystem::create_directories(settingsFolder);
        std::filesystem::create_directories(pictures);
        wallpaper = pictures + "/wallpaper.bmp";
        // The contents are compared later to show that the lock screen shows a copy with the same
        // bytes.
        WriteFile(wallpaper, "BM wallpaper");
        QFile::remove(lumora::OwnSettingsPath());
    }
    void TearDown() override { QFile::remove(lumora::OwnSettingsPath()); }

    // A new keeper over the same files on each call, so a later keeper sees whatever an earlier
    // one left on disk.
    std::unique_ptr<lumora::LockScreenKeeper> Keeper()
    {
        return std::make_unique<lumora::LockScreenKeeper>(
            std::make_unique<lumora::KdeLockScreen>(config), settingsFolder, pictures);
    }

    // Gives the path inside the Image entry's file URI, or an empty string when the file or the
    // entry is missing.
    std::string ShownImage() const
    {
        std::string raw;
        if (!lumora::ReadKConfigEntry(ReadAll(config), kGroup, "Image", &raw))
            return {};
        return lumora::PathFromFileUri(raw);
    }

    std::string root, config, settingsFolder, pictures, wallpaper;
};

TEST_F(LockScreenTest, LeaveItAloneTouchesNothing)
{
    WriteFile(config, kUserFile);
    auto keeper = Keeper();
    keeper->Start();
    keeper->WallpaperChanged(wallpaper);
    keeper->End();
    // In the default mode, Start, a change and End leave the file, the saved record and lumora.ini
    // exactly as they were.
    EXPECT_EQ(ReadAll(config), kUserFile);
    EXPECT_FALSE(std::filesystem::exists(settingsFolder + "/saved-wallpaper-kde-lockscreen"));
    EXPECT_FALSE(QFile::exists(lumora::OwnSettingsPath()));
}

TEST_F(LockScreenTest, AsTheDesktopShowsACopyAndPutsTheUsersPictureBack)
{
    WriteFile(config, kUserFile);
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::AsDesktop, ""));
    auto keeper = Keeper();
    keeper->Start();
    keeper->WallpaperChanged(wallpaper);
    const std::string first = ShownImage();
    EXPECT_EQ(ReadAll(first), "BM wallpaper");
    // rfind with position 0 is a starts-with test: the copy is placed in the pictures folder under
    // a ".lockscreen-" name.
    EXPECT_EQ(first.rfind(pictures + "/.lockscreen-", 0), 0u) << first;
    // Only the one line differs.
    std::string expected = kUserFile;
    // PreviewImage keeps pointing at lake.jpg. Only the Image line carries the copy's URI.
    expected.replace(expected.find("Image=file:///home/me/Pictures/lake.jpg"),
        std::strlen("Image=file:///home/me/Pictures/lake.jpg"), "Image=" + lumora::FileUriFromPath(first));
    EXPECT_EQ(ReadAll(config), expected);

    // New contents at the same wallpaper path.
    WriteFile(wallpaper, "BM second");
    keeper->WallpaperChanged(wallpaper);
    EXPECT_NE(ShownImage(), first) << "a new path, so that the locker loads it";
    EXPECT_EQ(ReadAll(ShownImage()), "BM second");

    keeper->End();
    // End restores the user's file byte for byte and removes the record that made this possible.
    EXPECT_EQ(ReadAll(config), kUserFile);
    EXPECT_FALSE(std::filesystem::exists(settingsFolder + "/saved-wallpaper-kde-lockscreen"));
}

TEST_F(LockScreenTest, WithoutAFileOfTheUsersLeavesNoneBehind)
{
    // No config file exists, and WallpaperChanged is called without Start.
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::AsDesktop, ""));
    auto keeper = Keeper();
    keeper->WallpaperChanged(wallpaper);
    EXPECT_FALSE(ShownImage().empty());
    keeper->End();
    // The user had no file, so End removes the one the keeper created.
    EXPECT_FALSE(std::filesystem::exists(config));
}

TEST_F(LockScreenTest, OwnFolderGoesThroughItsPicturesInTurn)
{
    WriteFile(config, kUserFile);
    const std::string folder = root + "/locks";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/a.jpg", "A");
    WriteFile(folder + "/b.png", "B");
    // notes.txt is no picture. "ABA" shows the keeper uses only a.jpg and b.png, in name order,
    // and wraps around after the last one.
    WriteFile(folder + "/notes.txt", "not a picture");
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::OwnFolder, folder));
    auto keeper = Keeper();
    std::string seen;
    for (int i = 0; i < 3; ++i) {
        keeper->WallpaperChanged(wallpaper);
        seen += ReadAll(ShownImage());
    }
    EXPECT_EQ(seen, "ABA");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3) << "nothing written into the user's folder";
    keeper->End();
    EXPECT_EQ(ReadAll(config), kUserFile);
}

TEST_F(LockScreenTest, SwitchedToLeaveItAloneDuringTheRunPutsThePictureBack)
{
    WriteFile(config, kUserFile);
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::AsDesktop, ""));
    auto keeper = Keeper();
    keeper->WallpaperChanged(wallpaper);
    ASSERT_NE(ReadAll(config), kUserFile);
    // The mode is changed while the keeper runs. The next change reads it and restores the user's
    // file.
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::LeaveAlone, ""));
    keeper->WallpaperChanged(wallpaper);
    EXPECT_EQ(ReadAll(config), kUserFile);
}

// A run killed with SIGKILL after its change: the next start puts the user's
// picture back, byte for byte.
TEST_F(LockScreenTest, UsersPictureComesBackAfterKillNine)
{
    WriteFile(config, kUserFile);
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::AsDesktop, ""));
    // The child changes the lock screen and then kills itself, so neither End nor any destructor
    // runs. _exit is never reached.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto keeper = Keeper();
        keeper->Start();
        keeper->WallpaperChanged(wallpaper);
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_NE(ReadAll(config), kUserFile) << "the killed run had changed the lock screen";

    // Still "as the desktop": the next run keeps the record for its end.
    {
        // This run's own Start already finds a changed file. Only the record left by the killed
        // child lets End bring back kUserFile.
        auto keeper = Keeper();
        keeper->Start();
        keeper->WallpaperChanged(wallpaper);
        keeper->End();
        EXPECT_EQ(ReadAll(config), kUserFile);
    }

    // Killed again, and the user chose "leave it alone" meanwhile.
    const pid_t again = ::fork();
    ASSERT_GE(again, 0);
    if (again == 0) {
        auto keeper = Keeper();
        // There is no Start before the change, yet the next Start still finds what it needs to
        // restore.
        keeper->WallpaperChanged(wallpaper);
        ::raise(SIGKILL);
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(again, &status, 0), again);
    ASSERT_NE(ReadAll(config), kUserFile);
    ASSERT_TRUE(lumora::WriteLockScreenSettings(lumora::LockScreenMode::LeaveAlone, ""));
    // A temporary keeper: Start in "leave it alone" mode restores the file and drops the record.
    // The keeper is destroyed at the end of the statement.
    Keeper()->Start();
    EXPECT_EQ(ReadAll(config), kUserFile);
    EXPECT_FALSE(std::filesystem::exists(settingsFolder + "/saved-wallpaper-kde-lockscreen"));
}

TEST_F(LockScreenTest, NoDesktopMeansNoBackendAndAReason)
{
    std::string why;
    // Sway, None and Xfce get no backend but do get a reason. For Xfce, the reason mentions the
    // desktop's wallpaper.
    EXPECT_EQ(lumora::CreateLockScreen(lumora::WallpaperBackendKind::Sway, &why), nullptr);
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_EQ(lumora::CreateLockScreen(lumora::WallpaperBackendKind::None, &why), nullptr);
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_EQ(lumora::CreateLockScreen(lumora::WallpaperBackendKind::Xfce, &why), nullptr);
    EXPECT_NE(why.find("desktop's wallpaper"), std::string::npos) << why;
    // Only the returned pointer is checked for Kde, because why still holds the Xfce text.
    EXPECT_NE(lumora::CreateLockScreen(lumora::WallpaperBackendKind::Kde, &why), nullptr);
}

// ---- Folders for dark and light ------------------------------------------------

class FolderSchemesTest : public ::testing::Test {
protected:
    // lumora.ini is removed on both sides so that folder marks from one test cannot reach another.
    void SetUp() override { QFile::remove(lumora::OwnSettingsPath()); }
    void TearDown() override { QFile::remove(lumora::OwnSettingsPath()); }
};

TEST_F(FolderSchemesTest, MarksRoundTripByPathAndBothLeavesNoKey)
{
    // A path with '=', ';', non-ASCII characters and brackets. The checks show that marking its
    // parent "a=b;c" leaves it alone, and that "/home/me/Pictures" stays unmarked.
    const std::string odd = "/home/me/Pictures/a=b;c/ü ñ/[x]";
    EXPECT_EQ(lumora::ReadFolderScheme(odd), lumora::FolderScheme::Both);
    ASSERT_TRUE(lumora::WriteFolderScheme(odd, lumora::FolderScheme::Dark));
    ASSERT_TRUE(lumora::WriteFolderScheme("/home/me/Pictures/a=b;c", lumora::FolderScheme::Light));
    EXPECT_EQ(lumora::ReadFolderScheme(odd), lumora::FolderScheme::Dark);
    EXPECT_EQ(lumora::ReadFolderScheme("/home/me/Pictures/a=b;c"), lumora::FolderScheme::Light);
    EXPECT_EQ(lumora::ReadFolderScheme("/home/me/Pictures"), lumora::FolderScheme::Both);
    ASSERT_TRUE(lumora::WriteFolderScheme(odd, lumora::FolderScheme::Both));
    EXPECT_EQ(lumora::ReadFolderScheme(odd), lumora::FolderScheme::Both);
    // Writing Both removes the key instead of storing a value.
    EXPECT_FALSE(lumora::OpenOwnSettings()->contains(lumora::FolderSchemeKey(odd)));
}

TEST_F(FolderSchemesTest, ScopeLeavesOnlyTheFoldersOfTheSchemeAndPutsTicksBack)
{
    CWallpaperLibrary lib("");
    // Without ClearFolders the library might hold other folders. After it, only the four added
    // here exist, and /off-dark is not ticked.
    lib.ClearFolders();
    lib.AddFolder(std::make_unique<CImageFolder>("/dark", true));
    lib.AddFolder(std::make_unique<CImageFolder>("/light", true));
    lib.AddFolder(std::make_unique<CImageFolder>("/both", true));
    lib.AddFolder(std::make_unique<CImageFolder>("/off-dark", false));
    EXPECT_FALSE(lumora::AnyFolderMarked(lib));
    {
        // With true the scope picks dark folders, as the cases below show. With no mark anywhere
        // it does nothing, and all three ticked folders stay ticked.
        lumora::SchemeFolderScope nothingMarked(lib, true);
        EXPECT_FALSE(nothingMarked.Active());
        EXPECT_EQ(lib.EnabledFolderCount(), 3);
    }
    // /off-dark is marked dark but unticked. The dark scope below still leaves it off, so a scope
    // only narrows the ticked folders.
    lumora::WriteFolderScheme("/dark", lumora::FolderScheme::Dark);
    lumora::WriteFolderScheme("/off-dark", lumora::FolderScheme::Dark);
    lumora::WriteFolderScheme("/light", lumora::FolderScheme::Light);
    EXPECT_TRUE(lumora::AnyFolderMarked(lib));
    // Joins the paths of the ticked folders in list order. The expected strings show that order is
    // /both, /light, /dark.
    auto enabled = [&] {
        std::string s;
        for (const CImageFolder* f = lib.folders.get(); f; f = f->next.get())
            if (f->enabled)
                s += f->path;
        return s;
    };
    {
        lumora::SchemeFolderScope dark(lib, true);
        // The dark scope keeps the unmarked /both and the dark /dark, and unticks /light while it
        // lives.
        EXPECT_EQ(enabled(), "/both/dark");
    }
    {
        lumora::SchemeFolderScope light(lib, false);
        EXPECT_EQ(enabled(), "/both/light");
    }
    // With both scopes ended, every tick is as it was before.
    EXPECT_EQ(enabled(), "/both/light/dark");

    lumora::WriteFolderScheme("/both", lumora::FolderScheme::Light);
    {
        lumora::SchemeFolderScope dark(lib, true);
        // Now that /both is marked light, only /dark serves dark.
        EXPECT_EQ(enabled(), "/dark");
    }
    // No enabled folder serves the scheme: every folder stays a source.
    lumora::WriteFolderScheme("/dark", lumora::FolderScheme::Light);
    // This scope lives to the end of the test, so the checks see its effect while it exists.
    lumora::SchemeFolderScope none(lib, true);
    EXPECT_FALSE(none.Active());
    EXPECT_EQ(enabled(), "/both/light/dark");
}

} // namespace
