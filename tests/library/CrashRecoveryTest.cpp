// SPDX-License-Identifier: GPL-3.0-or-later
// What a run that was killed leaves behind: the record of the user's wallpaper
// must survive it, and the temporary files of interrupted saves must not pile up.
#include "AtomicFile.h"
#include "FakeDesktopWallpaper.h"
#include "LibraryTestUtil.h"
#include "TempXdg.h"
#include "WallpaperRestoreRecord.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora::FakeDesktopWallpaper;
using lumora::WallpaperRestoreRecord;
using lumora::test::FolderContents;
using lumora::test::MakeTempFolder;
using lumora::test::ReadAll;
using lumora::test::WriteFile;

namespace fs = std::filesystem;

namespace {

// One run of the changer up to the point where it is killed: the record is
// made and Lumora's own picture is on the desktop.
std::string RunUntilKilled(const std::string& folder, FakeDesktopWallpaper& desktop)
{
    // The record is never ended here. When the object goes out of scope, the file on disk is what
    // a killed process would leave behind, so the next start must find it.
    WallpaperRestoreRecord record(folder, desktop.Name());
    // Begin returns the text that End will later put back. On a first start that text comes from
    // the desktop; on later starts it comes from the record file.
    const std::string saved = record.Begin(desktop);
    // Set replaces the fake desktop's current value. Anything that asked the desktop after this
    // would get Lumora's picture instead of the user's.
    desktop.Set("/pictures/lumora/.wallpaper-a.bmp");
    return saved;
}

} // namespace

TEST(WallpaperRestoreRecord, AKilledRunLosesNothingAndACleanEndRemovesTheRecord)
{
    const std::string folder = MakeTempFolder("restore");
    FakeDesktopWallpaper desktop;
    // A two-line value checks that a multi-line desktop setting passes through the record
    // unchanged.
    desktop.current = "file:///home/u/beach.jpg\nfile:///home/u/beach-dark.jpg";
    const std::string users = desktop.current;

    EXPECT_EQ(RunUntilKilled(folder, desktop), users);
    EXPECT_EQ(RunUntilKilled(folder, desktop), users) << "the second start must not take our picture for the user's";
    // getCalls stays at 1 across both starts. The second Begin took the saved text from the file
    // and never asked the desktop, which by then reported Lumora's picture.
    EXPECT_EQ(desktop.getCalls, 1);

    // The third run ends cleanly.
    WallpaperRestoreRecord record(folder, desktop.Name());
    const std::string saved = record.Begin(desktop);
    EXPECT_EQ(saved, users);
    desktop.Set("/pictures/lumora/.wallpaper-b.bmp");
    // End puts the saved text back and, when that succeeds, deletes the record file.
    EXPECT_TRUE(record.End(desktop, saved));
    EXPECT_EQ(desktop.current, users);
    EXPECT_FALSE(fs::exists(record.Path()));
    // The expected vector has exactly one entry: forget was called once, with the restored text,
    // after the successful restore.
    EXPECT_EQ(desktop.forgetCalls, std::vector<std::string>{users});

    // After a clean end the next start asks the desktop again.
    desktop.current = "file:///home/u/new-favourite.png";
    WallpaperRestoreRecord next(folder, desktop.Name());
    // With the file gone, Begin falls back to asking the desktop, which now reports a new picture.
    // The call count rises to 2.
    EXPECT_EQ(next.Begin(desktop), "file:///home/u/new-favourite.png");
    EXPECT_EQ(desktop.getCalls, 2);
}

TEST(WallpaperRestoreRecord, AFailedRestoreKeepsTheRecordForTheNextRun)
{
    const std::string folder = MakeTempFolder("restore");
    FakeDesktopWallpaper desktop;
    desktop.current = "/home/u/forest.png";
    WallpaperRestoreRecord record(folder, desktop.Name());
    const std::string saved = record.Begin(desktop);
    desktop.Set("/pictures/lumora/.wallpaper-a.bmp");
    // With restoreResult false, the fake's restore fails, so End must report false.
    desktop.restoreResult = false;
    EXPECT_FALSE(record.End(desktop, saved));
    // Keeping the file lets the next start still put the user's picture back.
    EXPECT_TRUE(fs::exists(record.Path()));
    EXPECT_TRUE(desktop.forgetCalls.empty()) << "what the record points to must stay with it";

    desktop.restoreResult = true;
    WallpaperRestoreRecord again(folder, desktop.Name());
    // The new record reads the kept file, so the user's value comes back even though the fake
    // desktop still shows Lumora's picture.
    EXPECT_EQ(again.Begin(desktop), "/home/u/forest.png");
    EXPECT_TRUE(again.End(desktop, "/home/u/forest.png"));
    EXPECT_FALSE(fs::exists(again.Path()));
}

TEST(WallpaperRestoreRecord, SavedTextComesBackByteForByte)
{
    const std::string folder = MakeTempFolder("restore");
    // The cases cover an empty text, spaces and non-ASCII letters, mixed line ends, an embedded
    // NUL (the explicit length 10 keeps the bytes after it), a text equal to the record's own
    // header line, and a long text.
    const std::string cases[] = {
        "",
        "/home/u/a b/ü.png",
        "first\nsecond\r\nthird\n",
        std::string("nul\0inside", 10),
        "lumora saved wallpaper 1\n",
        std::string(100000, 'x'),
    };
    for (const std::string& saved : cases) {
        WallpaperRestoreRecord record(folder, "gnome");
        ASSERT_TRUE(record.Write(saved));
        // Pre-filling read with other text proves that Read overwrites it, also when the saved
        // text is empty.
        std::string read = "unchanged";
        ASSERT_TRUE(record.Read(&read));
        EXPECT_EQ(read, saved);
    }
    // After all the writes only the record file remains, so each Write replaced that one file and
    // left no temporary file behind.
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"saved-wallpaper-gnome"});
}

TEST(WallpaperRestoreRecord, AnEmptySavedTextIsKeptAcrossACrashButNotAfterAFailedRestore)
{
    // MATE with no picture saves "", which puts "no picture" back; a backend
    // whose Get failed saves "" too, and that must not stick for good.
    const std::string folder = MakeTempFolder("restore");
    FakeDesktopWallpaper desktop;
    desktop.current = "";
    // The killed run leaves a record that holds an empty text.
    EXPECT_EQ(RunUntilKilled(folder, desktop), "");
    WallpaperRestoreRecord record(folder, desktop.Name());
    EXPECT_EQ(record.Begin(desktop), "");
    // getCalls stays at 1, so an empty text in the file counts as saved, not as missing, and the
    // desktop is not asked again.
    EXPECT_EQ(desktop.getCalls, 1);
    desktop.restoreResult = false;
    // Although the restore fails, the record holding "" is removed, unlike the failed restore of a
    // non-empty text in the test above.
    record.End(desktop, "");
    EXPECT_FALSE(fs::exists(record.Path()));
}

TEST(WallpaperRestoreRecord, FilesThatAreNotOurRecordAreReplacedByAFreshOne)
{
    const std::string folder = MakeTempFolder("restore");
    const std::string path = folder + "/saved-wallpaper-fake";
    // Every content here must be rejected: an empty file, the header without its newline, a
    // different version number, unrelated text, and a valid header followed by 2^20 + 1 bytes of
    // text.
    const std::string cases[] = {
        "",
        "lumora saved wallpaper",
        "lumora saved wallpaper 2\n/home/u/x.png",
        "something else entirely\n",
        "lumora saved wallpaper 1\n" + std::string((1 << 20) + 1, 'x'),
    };
    for (const std::string& content : cases) {
        WriteFile(path, content);
        FakeDesktopWallpaper desktop;
        desktop.current = "/home/u/mine.png";
        WallpaperRestoreRecord record(folder, desktop.Name());
        EXPECT_EQ(record.Begin(desktop), "/home/u/mine.png") << content.substr(0, 40);
        EXPECT_EQ(desktop.getCalls, 1);
        // The replacement file holds the header line followed by the text with no trailing
        // newline. That is the on-disk layout these tests expect.
        EXPECT_EQ(ReadAll(path), "lumora saved wallpaper 1\n/home/u/mine.png");
    }

    // A folder in its place is not read, and the run goes on without a record.
    fs::remove(path);
    // A directory now sits where the record file would go.
    fs::create_directory(path);
    FakeDesktopWallpaper desktop;
    WallpaperRestoreRecord record(folder, desktop.Name());
    // Begin still returns the desktop's value, and the directory is neither removed nor replaced.
    EXPECT_EQ(record.Begin(desktop), desktop.current);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(WallpaperRestoreRecord, EachBackendHasItsOwnRecord)
{
    // Killed on GNOME, started on XFCE: the GNOME record waits for GNOME.
    const std::string folder = MakeTempFolder("restore");
    FakeDesktopWallpaper desktop;
    desktop.current = "file:///home/u/gnome.png";
    WallpaperRestoreRecord gnome(folder, "gnome");
    // The GNOME record is left on disk as if that run had been killed.
    gnome.Begin(desktop);

    desktop.current = "xfce4-desktop\n/backdrop/screen0/monitor0/workspace0/last-image\n/home/u/xfce.png";
    WallpaperRestoreRecord xfce(folder, "xfce");
    EXPECT_EQ(xfce.Begin(desktop), desktop.current);
    // Ending the XFCE record removes only the XFCE file.
    EXPECT_TRUE(xfce.End(desktop, desktop.current));

    std::string saved;
    // A fresh record for "gnome" still reads the first value. In the name check below, each of the
    // two dots, the slash and the space becomes an underscore.
    ASSERT_TRUE(WallpaperRestoreRecord(folder, "gnome").Read(&saved));
    EXPECT_EQ(saved, "file:///home/u/gnome.png");
    // Odd backend names still make one plain file name in the folder.
    EXPECT_EQ(WallpaperRestoreRecord(folder, "../x11 root").Path(), folder + "/saved-wallpaper-___x11_root");
}

TEST(AtomicWriteLeftovers, OnlyOurOwnTemporaryFilesAreRemoved)
{
    const std::string folder = MakeTempFolder("leftovers");
    const std::string settings = folder + "/settings.00c";
    WriteFile(settings, "settings");
    // Our leftovers are the target's full file name, a dot and exactly six ASCII letters or
    // digits. These three mix the letter case and include all-digit and all-letter tails.
    const std::vector<std::string> ours = {"settings.00c.AbC123", "settings.00c.000000", "settings.00c.zzzzzz"};
    // Each name differs from a leftover in one way: length of the tail, a hyphen, another suffix,
    // a changed or extra first letter, a missing dot, or another base name.
    const std::vector<std::string> notOurs = {
        "settings.00c.AbC12",   // too short
        "settings.00c.AbC1234", // too long
        "settings.00c.AbC-12",  // not a letter or digit
        "settings.00c.bak",
        "settings.00c~",
        "Settings.00c.AbC123",
        "xsettings.00c.AbC123",
        "settings.00cAbC123",
        "cache.AbC123",
    };
    for (const std::string& name : ours)
        WriteFile(folder + "/" + name, "half a save");
    for (const std::string& name : notOurs)
        WriteFile(folder + "/" + name, "the user's");
    // Shaped like ours but a folder, or a link to a file elsewhere.
    fs::create_directory(folder + "/settings.00c.Dir123");
    const std::string outside = MakeTempFolder("outside") + "/target";
    WriteFile(outside, "elsewhere");
    fs::create_symlink(outside, folder + "/settings.00c.Lnk123");
    std::vector<std::string> expected = notOurs;
    expected.insert(expected.end(), {"settings.00c", "settings.00c.Dir123", "settings.00c.Lnk123"});
    // Someone else's file, where the test may hand one over.
    if (::getuid() == 0) {
        WriteFile(folder + "/settings.00c.Other1", "another user's");
        ASSERT_EQ(::chown((folder + "/settings.00c.Other1").c_str(), 65534, 65534), 0);
        expected.push_back("settings.00c.Other1");
    }
    std::sort(expected.begin(), expected.end());

    // The return value is the number of files removed: the three of ours.
    EXPECT_EQ(lumora::RemoveAtomicWriteLeftovers(settings), int(ours.size()));
    EXPECT_EQ(FolderContents(folder), expected);
    EXPECT_EQ(ReadAll(outside), "elsewhere");
    EXPECT_EQ(ReadAll(settings), "settings");
}

TEST(AtomicWriteLeftovers, ASaveKilledBeforeItsRenameLeavesAFileThatIsRecognised)
{
    const std::string folder = MakeTempFolder("killed");
    const std::string settings = folder + "/settings.00c";
    WriteFile(settings, "old settings");
    for (int round = 0; round < 3; ++round) {
        // The child writes part of the new content, flushes it and kills itself from inside the
        // callback, before WriteFileAtomically can rename. The test process survives to inspect
        // the folder.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            lumora::WriteFileAtomically(settings, [](std::FILE* file) {
                std::fputs("half of the new settings", file);
                std::fflush(file);
                ::kill(::getpid(), SIGKILL);
                return true;
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WIFSIGNALED confirms the child died from the signal and never reached _exit.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // Each of the three killed saves left its own temporary file beside the settings file, making
    // four entries in all.
    EXPECT_EQ(FolderContents(folder).size(), 4u);
    EXPECT_EQ(lumora::RemoveAtomicWriteLeftovers(settings), 3);
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"settings.00c"});
    // The old content survives because no rename ever happened.
    EXPECT_EQ(ReadAll(settings), "old settings");
}

TEST(AtomicWriteLeftovers, TheRecordClearsItsOwnLeftoversAtStart)
{
    const std::string folder = MakeTempFolder("restore");
    WriteFile(folder + "/saved-wallpaper-fake.Xy12Zq", "half a record");
    WriteFile(folder + "/settings.00c.Xy12Zq", "not the record's to remove");
    FakeDesktopWallpaper desktop;
    WallpaperRestoreRecord record(folder, desktop.Name());
    // Begin removes leftovers of its own file, saved-wallpaper-fake, but leaves the leftover that
    // belongs to settings.00c.
    record.Begin(desktop);
    EXPECT_EQ(FolderContents(folder), (std::vector<std::string>{"saved-wallpaper-fake", "settings.00c.Xy12Zq"}));
}
