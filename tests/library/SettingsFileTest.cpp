// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "LibraryTestUtil.h"
#include "TempXdg.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using lumora::test::Bytes;
using lumora::test::FolderContents;
using lumora::test::MakeTempFolder;
using lumora::test::ReadAll;
using lumora::test::WriteFile;

namespace {

// Walks the singly linked folder list from its head through next, so the paths come back in list
// order with the front first.
std::vector<std::string> FolderPaths(const CWallpaperLibrary& lib)
{
    std::vector<std::string> paths;
    for (const CImageFolder* f = lib.folders.get(); f; f = f->next.get())
        paths.push_back(f->path);
    return paths;
}

// Same walk as FolderPaths, giving the enabled flags so each flag lines up with the path at the
// same index.
std::vector<bool> FolderEnabled(const CWallpaperLibrary& lib)
{
    std::vector<bool> flags;
    for (const CImageFolder* f = lib.folders.get(); f; f = f->next.get())
        flags.push_back(f->enabled);
    return flags;
}

// The file a fresh library with the pictures folder "/pics" writes.
std::string DefaultFile()
{
    // The trailing comments give each field's byte offset. U8 writes one byte and U32 writes four
    // bytes, little-endian, as the check for "\x01\0\0\0" shows. Str writes a four-byte length
    // followed by the text, so an empty Str takes 4 bytes. The fixed header ends at 37, where the
    // folder count starts, and each folder is a flag byte, a keyword string and a path string.
    return Bytes()
        .U8(0).U8(1).U8(0).U8(0)    //  0 gif, jpg, pcx, png
        .U8(0).U8(1).U8(0)          //  4 manual, random, sequential
        .U8(0).U8(0)                //  7 taskbar cookie, reserved
        .U32(0).U32(5)              //  9 hours, minutes
        .U32(0)                     // 17 last change
        .U32(100).U32(1024).U32(40) // 21 cache files, max KB, min KB
        .U32(20)                    // 33 max name length
        .U32(1)                     // 37 folder count
        .U8(1).Str("").Str("/pics")
        .U8(1).Str("").Str("/pics/lumora") // download folder
        .U32(0)                     // downloaded files
        .Str("").Str("")            // excluded words, keywords
        .U8(1).U32(30)              // show clock, saver interval
        .Data();
}

// One folder record as RichFile writes it: the flag byte, then keywords, then path.
struct RichFolder {
    uint8_t enabled;
    std::string keywords;
    std::string path;
};

// Every field away from its default; folders in file order.
std::string RichFile(const std::vector<RichFolder>& folders, const std::vector<std::string>& files)
{
    // Every fixed field differs from DefaultFile. For example, gif is 1 instead of 0, minutes 7
    // instead of 5, the last change 0xF0000001 instead of 0, and the name length 40 instead of 20.
    // A field that loads wrong or stays at its default therefore shows up.
    Bytes b;
    b.U8(1).U8(0).U8(1).U8(1)
        .U8(0).U8(0).U8(1)
        .U8(1).U8(0xAB)
        .U32(2).U32(7)
        .U32(0xF0000001u)
        .U32(33).U32(2048).U32(12)
        .U32(40)
        .U32(uint32_t(folders.size()));
    // Records are written in the order of the vector. Load puts each one at the front, so the
    // library ends up holding them reversed.
    for (const RichFolder& f : folders)
        b.U8(f.enabled).Str(f.keywords).Str(f.path);
    // The download folder is disabled and has its own keywords, the opposite of the defaults,
    // which are enabled and empty.
    b.U8(0).Str("kw").Str("/dl");
    b.U32(uint32_t(files.size()));
    for (const std::string& f : files)
        b.Str(f);
    // The show-clock byte 0 and the saver interval 90 are the last five bytes. TruncatedFiles
    // relies on this: the saver word is never complete in any shorter prefix.
    b.Str("dog\r\ncat").Str("sunset beach").U8(0).U32(90);
    return b.Data();
}

// The middle folder is disabled, and the third has keywords with an embedded CR LF, which must
// survive both Load and Save unchanged.
const std::vector<RichFolder> kRichFolders = {
    {1, "sea", "/img/a"}, {0, "", "/img/b"}, {1, "x\r\ny", "/img/c"}};
// The empty middle entry is dropped on load, which is why saving again writes only two names.
const std::vector<std::string> kRichFiles = {"/dl/1_a.jpg", "", "/dl/2_b.png"};

// Each call makes a new folder through MakeTempFolder, so two paths from the same test differ.
std::string TempFile(const std::string& name = "settings.00c")
{
    return MakeTempFolder("settings") + "/" + name;
}

} // namespace

TEST(SettingsFile, FreshLibraryWritesTheDefaultsByteForByte)
{
    const std::string path = TempFile();
    // "/pics" becomes both the single folder and the base of the download folder "/pics/lumora",
    // as the default bytes show.
    CWallpaperLibrary lib("/pics");
    ASSERT_TRUE(lib.Save(path));
    EXPECT_EQ(ReadAll(path), DefaultFile());
    // Offsets are fixed up to the first folder record.
    EXPECT_EQ(DefaultFile().substr(37, 4), std::string("\x01\0\0\0", 4));
}

TEST(SettingsFile, LoadsEveryFieldFromAHandWrittenFile)
{
    const std::string path = TempFile();
    WriteFile(path, RichFile(kRichFolders, kRichFiles));
    CWallpaperLibrary lib("/pics");
    // The hand-made file replaces what the "/pics" constructor set up; its folder list is not
    // merged with "/pics".
    ASSERT_TRUE(lib.Load(path));

    EXPECT_TRUE(lib.searchGif);
    EXPECT_FALSE(lib.searchJpg);
    EXPECT_TRUE(lib.searchPcx);
    EXPECT_TRUE(lib.searchPng);
    EXPECT_FALSE(lib.modeManual);
    EXPECT_FALSE(lib.modeRandom);
    EXPECT_TRUE(lib.modeSequential);
    EXPECT_TRUE(lib.taskbarCookie);
    EXPECT_EQ(lib.reserved, 0xAB);
    EXPECT_EQ(lib.periodHours, 2);
    EXPECT_EQ(lib.periodMinutes, 7);
    // The top bit is set, so the value has to be kept as an unsigned 32-bit number without sign
    // extension.
    EXPECT_EQ(lib.lastChangeTime, 0xF0000001u);
    EXPECT_EQ(lib.cacheMaxFiles, 33);
    EXPECT_EQ(lib.maxSizeKb, 2048);
    EXPECT_EQ(lib.minSizeKb, 12);
    EXPECT_EQ(lib.maxNameLength, 40);
    // Each record went to the front, so the order is reversed; the disabled
    // one in the middle keeps its flag and the fields after the list line up.
    EXPECT_EQ(FolderPaths(lib), (std::vector<std::string>{"/img/c", "/img/b", "/img/a"}));
    EXPECT_EQ(FolderEnabled(lib), (std::vector<bool>{true, false, true}));
    // lib.folders is the head of the list. It holds the last record written, which is "/img/c".
    EXPECT_EQ(lib.folders->keywords, "x\r\ny");
    EXPECT_EQ(lib.folders->next->keywords, "");
    EXPECT_FALSE(lib.downloadFolder.enabled);
    EXPECT_EQ(lib.downloadFolder.keywords, "kw");
    EXPECT_EQ(lib.downloadFolder.path, "/dl");
    // The empty entry is skipped.
    EXPECT_EQ(lib.downloadedFiles, (std::vector<std::string>{"/dl/1_a.jpg", "/dl/2_b.png"}));
    EXPECT_EQ(lib.excludedWords, "dog\r\ncat");
    EXPECT_EQ(lib.keywords, "sunset beach");
    EXPECT_FALSE(lib.showClock);
    EXPECT_EQ(lib.saverIntervalSec, 90);
    // After a load, walkPosition points at nothing.
    EXPECT_EQ(lib.walkPosition, nullptr);

    // Saved again: the same bytes, but with the folders reversed and the
    // empty download entry gone.
    const std::string again = TempFile();
    // Saving writes the folders in list order, the reverse of the file's order. The result must
    // equal RichFile built with the records reversed and the empty download entry removed.
    ASSERT_TRUE(lib.Save(again));
    EXPECT_EQ(ReadAll(again),
              RichFile({kRichFolders[2], kRichFolders[1], kRichFolders[0]}, {kRichFiles[0], kRichFiles[2]}));
}

TEST(SettingsFile, SaveThenLoadReversesTheFolders)
{
    const std::string path = TempFile();
    CWallpaperLibrary lib("");
    // AddFolder puts each folder at the front, so adding C, B, A leaves the list as A, B, C.
    for (const char* p : {"/C", "/B", "/A"})
        lib.AddFolder(std::make_unique<CImageFolder>(p));
    ASSERT_EQ(FolderPaths(lib), (std::vector<std::string>{"/A", "/B", "/C"}));
    ASSERT_TRUE(lib.Save(path));

    CWallpaperLibrary loaded("/pics");
    ASSERT_TRUE(loaded.Load(path));
    // Save writes A, B, C, and Load puts each one at the front, so one round trip gives C, B, A.
    EXPECT_EQ(FolderPaths(loaded), (std::vector<std::string>{"/C", "/B", "/A"}));
}

TEST(SettingsFile, MissingFileKeepsTheDefaults)
{
    CWallpaperLibrary lib("/pics");
    // Load returns false for a missing file and for a directory, and leaves every default as the
    // constructor set it.
    EXPECT_FALSE(lib.Load(MakeTempFolder("missing") + "/settings.00c"));
    EXPECT_FALSE(lib.Load(MakeTempFolder("missing"))) << "a folder is not a settings file";
    EXPECT_EQ(FolderPaths(lib), std::vector<std::string>{"/pics"});
    EXPECT_EQ(lib.downloadFolder.path, "/pics/lumora");
    EXPECT_TRUE(lib.modeRandom);
}

TEST(SettingsFile, OddBytesAndStrings)
{
    // Any non-zero bool byte reads as true and is written back as 1; text
    // after an embedded NUL is dropped; an empty keyword string is "none".
    std::string file = DefaultFile();
    // Byte 0 is the gif flag. 0x7F is non-zero, so it must read as true.
    file[0] = '\x7F';
    const std::string path = TempFile();
    // The file is cut before its last 13 bytes: 8 for the two empty strings and 5 for the clock
    // byte and saver word. The two odd strings are put in, then the last 5 bytes are added back.
    WriteFile(path, file.substr(0, file.size() - 5 - 8) + Bytes().Str("dog").Str(std::string("ab\0cd", 5)).Data() +
                             file.substr(file.size() - 5));
    // "/other" is replaced by the file's "/pics" folder and download folder, which is why the save
    // below matches DefaultFile.
    CWallpaperLibrary lib("/other");
    ASSERT_TRUE(lib.Load(path));
    EXPECT_TRUE(lib.searchGif);
    EXPECT_EQ(lib.excludedWords, "dog");
    EXPECT_EQ(lib.keywords, "ab");

    // Clearing both strings again makes the only difference from DefaultFile the gif byte, which
    // must be written back as 1 and not 0x7F.
    lib.SetExcludedWords("");
    lib.SetKeywords("");
    ASSERT_TRUE(lib.Save(path));
    std::string expected = DefaultFile();
    expected[0] = '\x01';
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(SettingsFile, LongPathsAreKeptWhole)
{
    // 1 + 300 + 1 + 300 = 602 characters, far longer than a one-byte length could hold.
    const std::string longFolder = "/" + std::string(300, 'f') + "/" + std::string(300, 'g');
    const std::string path = TempFile();
    CWallpaperLibrary lib("");
    lib.FindOrAddFolder(longFolder);
    lib.downloadFolder.SetPath(longFolder + "/dl");
    lib.downloadedFiles.push_back(longFolder + "/dl/1_x.jpg");
    lib.SetCurrentImage(longFolder + "/x.jpg");
    // "/x.jpg" adds 6 characters, so the current image must keep its full length too.
    EXPECT_EQ(lib.GetCurrentImage().size(), longFolder.size() + 6);
    ASSERT_TRUE(lib.Save(path));

    CWallpaperLibrary loaded("");
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(FolderPaths(loaded), std::vector<std::string>{longFolder});
    EXPECT_EQ(loaded.downloadFolder.path, longFolder + "/dl");
    EXPECT_EQ(loaded.downloadedFiles, std::vector<std::string>{longFolder + "/dl/1_x.jpg"});
}

// Every prefix of a valid file: fixed fields it covers are read, the rest
// keep their defaults, and nothing past the end is invented.
TEST(SettingsFile, TruncatedFilesKeepWhatTheyDoNotReach)
{
    // For each field: offset and size in RichFile's layout, an accessor, the value RichFile
    // stores, and the default from DefaultFile.
    const std::string full = RichFile(kRichFolders, kRichFiles);
    struct Fixed {
        size_t offset;
        size_t size;
        std::function<int64_t(const CWallpaperLibrary&)> get;
        int64_t loaded;
        int64_t fallback;
    };
    const std::vector<Fixed> fixed = {
        {0, 1, [](auto& l) { return l.searchGif; }, 1, 0},
        {1, 1, [](auto& l) { return l.searchJpg; }, 0, 1},
        {6, 1, [](auto& l) { return l.modeSequential; }, 1, 0},
        {8, 1, [](auto& l) { return l.reserved; }, 0xAB, 0},
        {9, 4, [](auto& l) { return l.periodHours; }, 2, 0},
        {13, 4, [](auto& l) { return l.periodMinutes; }, 7, 5},
        {17, 4, [](auto& l) { return l.lastChangeTime; }, 0xF0000001u, 0},
        {33, 4, [](auto& l) { return l.maxNameLength; }, 40, 20},
    };
    const std::string path = TempFile();
    // Every prefix is tried, from an empty file up to one byte short of the whole.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        WriteFile(path, full.substr(0, cut));
        CWallpaperLibrary lib("/pics");
        // A short or empty file still loads successfully; it just sets fewer fields.
        ASSERT_TRUE(lib.Load(path));
        for (const Fixed& f : fixed)
            EXPECT_EQ(f.get(lib), f.offset + f.size <= cut ? f.loaded : f.fallback) << "offset " << f.offset;
        // Partial lists may stop early, but they never hold more than the file's 3 folders or 2
        // downloaded names.
        EXPECT_LE(FolderPaths(lib).size(), 3u);
        EXPECT_LE(lib.downloadedFiles.size(), 2u);
        EXPECT_TRUE(lib.downloadFolder.path == "/pics/lumora" || lib.downloadFolder.path == "/dl");
        // The show-clock byte is at size - 5. It is inside the prefix only when cut >= size - 4,
        // and then it loads as false; otherwise it keeps the default true.
        EXPECT_EQ(lib.showClock, cut < full.size() - 4);
        // The saver word takes the last four bytes, so no prefix ever holds all of it, and every
        // cut keeps 30.
        EXPECT_EQ(lib.saverIntervalSec, 30);
    }
}

TEST(SettingsFile, AbsurdCountsAndLengthsAreFailedReads)
{
    // The first 37 bytes are the default fixed fields, up to but not including the folder count.
    const std::string head = DefaultFile().substr(0, 37);
    struct Case {
        const char* name;
        std::string tail;
        size_t folders;
        std::string downloadPath;
        size_t files;
        std::string keywords;
    };
    // In each tail a count or length claims more than the file holds. What was read before that
    // point is kept, and nothing after it. For example, with a huge folder count and one full
    // record, that one folder loads and the download folder stays "/pics/lumora".
    const std::vector<Case> cases = {
        {"huge folder count, nothing after", Bytes().U32(0xFFFFFFFFu).Data(), 0, "/pics/lumora", 0, ""},
        {"huge folder count, one record", Bytes().U32(0x7FFFFFFFu).U8(1).Str("").Str("/a").Data(), 1, "/pics/lumora", 0, ""},
        {"path length past the end", Bytes().U32(1).U8(1).Str("").U32(0xFFFFFFF0u).Raw("/abc").Data(), 0, "/pics/lumora", 0, ""},
        {"negative-looking length", Bytes().U32(0).U8(1).U32(0x80000000u).Raw("zz").Data(), 0, "/pics/lumora", 0, ""},
        {"huge file count",
         Bytes().U32(0).U8(1).Str("").Str("/dl").U32(0xFFFFFFFFu).Str("/dl/1_a.jpg").Data(), 0, "/dl", 1, ""},
        {"keywords run past the end",
         Bytes().U32(0).U8(1).Str("").Str("/dl").U32(0).Str("").U32(1u << 30).Raw("sunset").Data(), 0, "/dl", 0, ""},
    };
    const std::string path = TempFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, head + c.tail);
        CWallpaperLibrary lib("/pics");
        // "old" is set before loading, and every case expects empty keywords, so a load that stops
        // early still does not keep the keywords from before.
        lib.SetKeywords("old");
        ASSERT_TRUE(lib.Load(path));
        EXPECT_EQ(FolderPaths(lib).size(), c.folders);
        EXPECT_EQ(lib.downloadFolder.path, c.downloadPath);
        EXPECT_EQ(lib.downloadedFiles.size(), c.files);
        EXPECT_EQ(lib.keywords, c.keywords);
        // A library left by a failed read can still be saved.
        EXPECT_TRUE(lib.Save(path));
    }
}

TEST(SettingsFile, SaveReplacesTheFileAndLeavesNoTemporaryBehind)
{
    const std::string folder = MakeTempFolder("replace");
    const std::string path = folder + "/settings.00c";
    // The old content is far longer than the new file, so any leftover bytes past the new end
    // would show in the comparison.
    WriteFile(path, std::string(5000, 'z'));
    CWallpaperLibrary lib("/pics");
    ASSERT_TRUE(lib.Save(path));
    EXPECT_EQ(ReadAll(path), DefaultFile());
    // Only the settings file is left in the folder; whatever Save used in between is gone.
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"settings.00c"});
}

TEST(SettingsFile, SaveIntoAMissingFolderFails)
{
    CWallpaperLibrary lib("/pics");
    // The parent folder "gone" does not exist, and Save has to report that instead of creating it.
    EXPECT_FALSE(lib.Save(MakeTempFolder("nofolder") + "/gone/settings.00c"));
}

// A disk that fills up mid-write: the file-size limit makes the writes fail
// after a few bytes, as ENOSPC would. The old settings must survive.
TEST(SettingsFile, FailedWriteKeepsTheOldFile)
{
    const std::string folder = MakeTempFolder("full");
    const std::string path = folder + "/settings.00c";
    const std::string old = RichFile(kRichFolders, kRichFiles);
    WriteFile(path, old);

    CWallpaperLibrary lib("/pics");
    // 200000 keyword bytes guarantee the file passes the 1024-byte limit set below.
    lib.SetKeywords(std::string(200000, 'k'));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With it ignored,
    // the write fails with an error that Save can see.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool result = lib.Save(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(result);
    // The failed save must leave the old bytes exactly as they were, and must not leave a partial
    // file next to them.
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"settings.00c"});
}
