// SPDX-License-Identifier: GPL-3.0-or-later
// settings.00c and lumora.ini replaced by something that is no regular file,
// or grown huge: the start goes on with everything else as the user left it.
#include "CWallpaperLibrary.h"
#include "LibraryTestUtil.h"
#include "OwnSettings.h"
#include "TempXdg.h"

#include <QFile>
#include <QSettings>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using lumora::test::Hostile;

// lstat describes a link itself, not its target. The result holds only the type bits, or 0 when
// nothing is at the path.
mode_t KindOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// unlink handles files, FIFOs and links. rmdir handles the folder case. Failures are ignored.
void RemoveAnything(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        ::rmdir(path.c_str());
}

TEST(OwnFiles, ASettingsFileThatIsNoFileIsLeftAloneAndNothingChanges)
{
    for (const Hostile kind : {Hostile::Fifo, Hostile::Device, Hostile::Folder}) {
        SCOPED_TRACE(lumora::test::HostileName(kind));
        const std::string path = lumora::test::MakeTempFolder("settings") + "/settings.00c";
        lumora::test::MakeHostile(path, kind);
        CWallpaperLibrary lib("/pics");
        // Set before Load, so the check can show that a failed Load leaves the fields as they
        // were.
        lib.periodMinutes = 7;
        bool loaded = true;
        // Opening a FIFO for reading with no writer can block. ReturnsWithoutAWriter checks that
        // Load comes back anyway.
        if (kind == Hostile::Fifo)
            EXPECT_TRUE(lumora::test::ReturnsWithoutAWriter(path, [&] { loaded = lib.Load(path); }));
        else
            loaded = lib.Load(path);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(lib.periodMinutes, 7);
        // The download folder stays at the constructor's value, derived from "/pics".
        EXPECT_EQ(lib.downloadFolder.path, "/pics/lumora");
        // The Device kind is a symlink, hence S_IFLNK. Each hostile entry must still be the same
        // kind of thing after Load.
        EXPECT_EQ(KindOf(path), mode_t(kind == Hostile::Fifo ? S_IFIFO : kind == Hostile::Device ? S_IFLNK : S_IFDIR));
    }
}

TEST(OwnFiles, ASettingsFileGrownHugeIsReadOnlyToItsBound)
{
    const std::string path = lumora::test::MakeTempFolder("settings") + "/settings.00c";
    // One field 1024 bytes longer than the settings file may be.
    const std::string huge(CWallpaperLibrary::kMaxSettingsFileBytes + 1024, 'k');
    // U32(3) and U32(45) come back as periodHours and periodMinutes, and "/mine/downloads" as the
    // download folder. The oversized string is the last field.
    lumora::test::WriteFile(path, lumora::test::Bytes()
                                      .U8(0).U8(1).U8(0).U8(0).U8(1).U8(0).U8(0).U8(0).U8(0)
                                      .U32(3).U32(45).U32(0).U32(100).U32(1024).U32(40).U32(20)
                                      .U32(1).U8(1).Str("").Str("/mine")
                                      .U8(1).Str("").Str("/mine/downloads")
                                      .U32(0).Str("").Str(huge)
                                      .Data());
    CWallpaperLibrary lib("/pics");
    // The file as a whole still loads. Only the part past the bound goes unread.
    ASSERT_TRUE(lib.Load(path));
    EXPECT_EQ(lib.periodHours, 3);
    EXPECT_EQ(lib.periodMinutes, 45);
    EXPECT_EQ(lib.downloadFolder.path, "/mine/downloads");
    EXPECT_EQ(lib.keywords, "") << "past the bound: not read";
}

TEST(OwnFiles, ALumoraIniThatIsNoFileOrHugeLeavesTheOtherSettingsIntact)
{
    // A valid settings file is saved first. Each case then breaks only lumora.ini.
    const std::string settings = CWallpaperLibrary::DefaultSettingsPath();
    {
        CWallpaperLibrary lib("/pics");
        lib.periodHours = 2;
        lib.SetKeywords("sunset");
        ASSERT_TRUE(lib.Save(settings));
    }
    const std::string ini = QFile::encodeName(lumora::OwnSettingsPath()).toStdString();
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { lumora::test::MakeHostile(ini, Hostile::Fifo); }},
        {"a link to /dev/zero", [&] { lumora::test::MakeHostile(ini, Hostile::Device); }},
        {"a folder", [&] { lumora::test::MakeHostile(ini, Hostile::Folder); }},
        {"2 MiB", [&] { lumora::test::WriteFile(ini, "[Screens]\nmode=2\n" + std::string(2 << 20, '#') + "\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears whatever the previous case left at the path.
        RemoveAnything(ini);
        c.make();
        const mode_t before = KindOf(ini);
        int mode = -1;
        bool written = true;
        const auto start = [&] {
            CWallpaperLibrary lib("/other");
            EXPECT_TRUE(lib.Load(settings));
            EXPECT_EQ(lib.periodHours, 2);
            EXPECT_EQ(lib.keywords, "sunset");
            // Key, default 0, and allowed range 0 to 2.
            mode = lumora::ReadOwnInt("Screens/mode", 0, 0, 2);
            written = lumora::WriteOwnValue("Screens/mode", 1);
        };
        // Only a FIFO can make the reads block, so only that case runs under the watch.
        if (before == S_IFIFO)
            EXPECT_TRUE(lumora::test::ReturnsWithoutAWriter(ini, start));
        else
            start();
        EXPECT_EQ(mode, 0) << "its keys read as their defaults";
        // The write fails instead of replacing what stands at the path.
        EXPECT_FALSE(written);
        EXPECT_EQ(KindOf(ini), before) << "left in place";
    }
    RemoveAnything(ini);
}

} // namespace
