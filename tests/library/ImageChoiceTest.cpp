// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "LibraryTestUtil.h"
#include "TempXdg.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using lumora::ManualClock;
using lumora::test::MakeTempFolder;
using lumora::test::ScriptedRandom;
using lumora::test::TouchFile;

namespace {

std::string FolderWith(const std::vector<std::string>& names)
{
    const std::string folder = MakeTempFolder("images");
    for (const std::string& n : names) {
        // A name ending in '/' makes a subfolder instead of a file.
        if (n.back() == '/')
            std::filesystem::create_directory(folder + "/" + n);
        else
            TouchFile(folder + "/" + n);
    }
    return folder;
}

// The entries of a folder in the order the file system returns them.
std::vector<std::string> EnumerationOrder(const std::string& folder, const std::set<std::string>& keep)
{
    std::vector<std::string> out;
    // directory_iterator gives no sorted order. The tests compare picks against this order because
    // the picker is expected to see candidates in the same order.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (keep.count(e.path().filename().string()))
            out.push_back(e.path().string());
    }
    return out;
}

void SetMode(CWallpaperLibrary& lib, bool manual, bool random, bool sequential)
{
    lib.modeManual = manual;
    lib.modeRandom = random;
    lib.modeSequential = sequential;
}

} // namespace

TEST(PickImage, OnlyTheFourExtensionsAreCandidates)
{
    // Only a.JPG and b.png qualify. The extension match ignores case, .jpeg is not among the four,
    // e.jpg/ is a folder, and f.Gif.bak ends in .bak.
    const std::string folder = FolderWith({"a.JPG", "b.png", "c.jpeg", "d.txt", "noext", "e.jpg/", "f.Gif.bak"});
    CWallpaperLibrary lib("");
    SetMode(lib, false, false, true);
    std::set<std::string> picked;
    // The loop ends at the first false return, and that return also empties shownImages.
    while (lib.PickImage(folder, "*.*"))
        picked.insert(lib.GetCurrentImage());
    EXPECT_EQ(picked, (std::set<std::string>{folder + "/a.JPG", folder + "/b.png"}));
    EXPECT_TRUE(lib.shownImages.empty()) << "an exhausted folder starts a new cycle";
}

TEST(PickImage, SequentialAndManualTakeTheFirstUnshownInEnumerationOrder)
{
    const std::string folder = FolderWith({"p.png", "q.jpg", "r.gif", "s.pcx"});
    const auto order = EnumerationOrder(folder, {"p.png", "q.jpg", "r.gif", "s.pcx"});
    for (const bool manual : {false, true}) {
        CWallpaperLibrary lib("");
        SetMode(lib, manual, false, !manual);
        for (const std::string& expected : order) {
            ASSERT_TRUE(lib.PickImage(folder, "*.*"));
            EXPECT_EQ(lib.GetCurrentImage(), expected);
        }
        EXPECT_EQ(std::vector<std::string>(lib.shownImages.begin(), lib.shownImages.end()), order);
        // Once all four images have been shown, the next pick fails.
        EXPECT_FALSE(lib.PickImage(folder, "*.*"));
        EXPECT_EQ(lib.GetCurrentImage(), order.back()) << "a failed pick keeps the current image";
    }
}

TEST(PickImage, OneImageCycles)
{
    const std::string folder = FolderWith({"only.jpg"});
    CWallpaperLibrary lib("");
    SetMode(lib, false, false, true);
    // The one image is shown, the next pick fails and starts a new cycle, and the pick after that
    // shows the same image again.
    EXPECT_TRUE(lib.PickImage(folder, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), folder + "/only.jpg");
    EXPECT_FALSE(lib.PickImage(folder, "*.*"));
    EXPECT_TRUE(lib.shownImages.empty());
    EXPECT_TRUE(lib.PickImage(folder, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), folder + "/only.jpg");
}

TEST(PickImage, RandomTakesGeneratorValueModuloCandidates)
{
    const std::string folder = FolderWith({"a.jpg", "b.jpg", "c.jpg"});
    const auto order = EnumerationOrder(folder, {"a.jpg", "b.jpg", "c.jpg"});
    ManualClock clock(1000, 1700000555);
    ScriptedRandom random;
    CWallpaperLibrary lib("", clock, &random);
    random.values = {4, 7, 0};
    ASSERT_TRUE(lib.PickImage(folder, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), order[1]);            // 4 mod 3
    // The picked image leaves the candidates, and the remaining two keep their enumeration order.
    std::vector<std::string> rest = {order[0], order[2]};
    ASSERT_TRUE(lib.PickImage(folder, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), rest[1]);             // 7 mod 2
    // Only one candidate is left, and 0 mod 1 = 0 selects it.
    ASSERT_TRUE(lib.PickImage(folder, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), rest[0]);
    // The generator is reseeded on every pick with the same seconds value.
    EXPECT_EQ(random.seeds, std::vector<uint32_t>(3, 1700000555u));
}

TEST(PickImage, NoModeChoosesNothingButStillRecords)
{
    const std::string folder = FolderWith({"a.jpg"});
    CWallpaperLibrary lib("");
    SetMode(lib, false, false, false);
    lib.SetCurrentImage("/before.png");
    // With no mode set, PickImage still reports success and leaves the current image alone, yet
    // appends it to shownImages.
    EXPECT_TRUE(lib.PickImage(folder, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), "/before.png");
    EXPECT_EQ(lib.shownImages, std::list<std::string>{"/before.png"});
}

TEST(PickImage, ShownImagesCompareExactlyAndSpanFolders)
{
    const std::string x = FolderWith({"x.jpg"});
    const std::string y = FolderWith({"y.jpg"});
    CWallpaperLibrary lib("");
    SetMode(lib, false, false, true);
    // Marking x/X.JPG as shown does not mark x/x.jpg, so x still has an unshown image.
    lib.shownImages.push_back(x + "/X.JPG");
    EXPECT_TRUE(lib.PickImage(x, "*.*")) << "another letter case is another path";
    EXPECT_TRUE(lib.PickImage(y, "*.*"));
    // x has nothing left: the cycle ends for both folders.
    EXPECT_FALSE(lib.PickImage(x, "*.*"));
    // After the reset, y.jpg counts as unshown again.
    EXPECT_TRUE(lib.PickImage(y, "*.*"));
    EXPECT_EQ(lib.GetCurrentImage(), y + "/y.jpg");
}

TEST(PickImage, MissingFolderAndPattern)
{
    CWallpaperLibrary lib("");
    lib.shownImages.push_back("/kept");
    // A missing folder makes the pick fail but does not clear shownImages.
    EXPECT_FALSE(lib.PickImage(MakeTempFolder("gone") + "/nothing", "*.*"));
    EXPECT_EQ(lib.shownImages.size(), 1u) << "an unreadable folder is not an exhausted one";

    const std::string folder = FolderWith({"a.jpg", "b.png"});
    SetMode(lib, false, false, true);
    // The pattern limits the candidates to b.png. Once it has been shown, the next pick fails.
    EXPECT_TRUE(lib.PickImage(folder, "*.png"));
    EXPECT_EQ(lib.GetCurrentImage(), folder + "/b.png");
    EXPECT_FALSE(lib.PickImage(folder, "*.png"));
}

// Sequential walk over folders A (two images), B (empty) and an empty
// download folder: every pick shows an image of A, each image of A once
// before any repeats, and the walk goes on from the folder that gave it.
TEST(PickNextImage, EmptySourcesFallBackAndEveryImageShowsOnceACycle)
{
    ManualClock clock;
    CWallpaperLibrary lib("", clock);
    SetMode(lib, false, false, true);
    const std::string a = FolderWith({"1.png", "2.jpg"});
    const std::string b = FolderWith({"notes.txt"});
    lib.AddFolder(std::make_unique<CImageFolder>(b));
    lib.AddFolder(std::make_unique<CImageFolder>(a)); // front: A, B
    // The download folder is an empty folder, so only A holds images.
    lib.downloadFolder.SetPath(FolderWith({}));

    std::multiset<std::string> shown;
    std::string chosen;
    for (int i = 0; i < 4; ++i) {
        // Each call fills chosen with the folder the walk drew. B and the download folder have no
        // image, so A supplies it.
        ASSERT_TRUE(lib.PickNextImage(&chosen)) << i;
        EXPECT_EQ(lib.GetCurrentImage().rfind(a, 0), 0u);
        EXPECT_NE(chosen, a) << "the walk chose an empty source; A filled in";
        EXPECT_EQ(lib.walkPosition, lib.folders.get()) << "the walk goes on from A";
        shown.insert(lib.GetCurrentImage());
    }
    // Four picks over two images give each image twice, because the shown list clears once both
    // have been shown.
    EXPECT_EQ(shown.count(a + "/1.png"), 2u);
    EXPECT_EQ(shown.count(a + "/2.jpg"), 2u);

    // No source with an image at all: false, and a new cycle.
    CWallpaperLibrary none("", clock);
    none.downloadFolder.SetPath(b);
    none.shownImages.push_back("/x.png");
    // There is no folder list, and the download folder b holds only a text file, so the pick
    // fails, chosen is set to b and shownImages is cleared.
    EXPECT_FALSE(none.PickNextImage(&chosen));
    EXPECT_EQ(chosen, b);
    EXPECT_TRUE(none.shownImages.empty());
}

TEST(CurrentImage, NameAndFormat)
{
    struct Case {
        std::string path;
        std::string name;
        int format;
    };
    // Format codes follow the last extension: x.tar.png gives 4 and a dot in a folder name is
    // ignored. Matching is case-sensitive here, so x.JPG gives 0, and an unknown extension, a bare
    // dot or a trailing '/' also give 0.
    const std::vector<Case> cases = {
        {"/a/b/x.bmp", "x.bmp", 1},   {"x.gif", "x.gif", 2},     {"/x.jpg", "x.jpg", 3},
        {"/x.jpeg", "x.jpeg", 3},     {"/x.png", "x.png", 4},    {"/x.ico", "x.ico", 5},
        {"/x.tga", "x.tga", 6},       {"/x.pcx", "x.pcx", 7},    {"/x.wbmp", "x.wbmp", 8},
        {"/x.wmf", "x.wmf", 9},       {"/x.emf", "x.emf", 9},    {"/x.pgx", "x.pgx", 10},
        {"/x.pnm", "x.pnm", 11},      {"/x.pgm", "x.pgm", 11},   {"/x.ppm", "x.ppm", 11},
        {"/x.ras", "x.ras", 12},      {"/x.JPG", "x.JPG", 0},    {"/d/noext", "noext", 0},
        {"/x.tiff", "x.tiff", 0},     {"/x.", "x.", 0},          {"/d.jpg/noext", "noext", 0},
        {"/dir/", "", 0},             {"", "", 0},               {"/x.tar.png", "x.tar.png", 4},
    };
    CWallpaperLibrary lib("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        lib.SetCurrentImage(c.path);
        EXPECT_EQ(lib.GetCurrentImage(), c.path);
        EXPECT_EQ(lib.GetCurrentImageName(), c.name);
        EXPECT_EQ(lib.FormatOfCurrentImage(), c.format);
        // The static FormatOfFile must agree with the current-image method for every path.
        EXPECT_EQ(CWallpaperLibrary::FormatOfFile(c.path), c.format);
    }
}

TEST(Timing, IsChangeDue)
{
    const int64_t t0 = 1700000000;
    struct Case {
        const char* name;
        int hours, minutes;
        int64_t lastChange;
        int64_t now;
        bool due;
    };
    // Worked numbers: 1 h 30 min is 5400 s, so 5399 s is not due. 1193047 h is 4294969200 s, which
    // wraps a 32-bit count to 1904 s, yet 2000 s must still not be due.
    const std::vector<Case> cases = {
        {"299 s of 5 min", 0, 5, t0, t0 + 299, false},
        {"300 s of 5 min", 0, 5, t0, t0 + 300, true},
        {"hours count", 1, 30, t0, t0 + 5399, false},
        {"hours and minutes", 1, 30, t0, t0 + 5400, true},
        {"period 0", 0, 0, t0, t0, true},
        {"change time in the future", 0, 5, t0 + 1000, t0, true},
        {"hours that would wrap to 1904 s", 1193047, 0, t0, t0 + 2000, false},
        {"largest hours", 2147483647, 59, t0, t0 + 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(1000, c.now);
        CWallpaperLibrary lib("", clock);
        lib.periodHours = c.hours;
        lib.periodMinutes = c.minutes;
        // lastChangeTime is 32 bits wide, so the time is stored truncated to that width.
        lib.lastChangeTime = uint32_t(c.lastChange);
        EXPECT_EQ(lib.IsChangeDue(), c.due);
        // A due check stores the current time as the change time. A check that is not due leaves
        // the stored time as it was.
        EXPECT_EQ(lib.lastChangeTime, uint32_t(c.due ? c.now : c.lastChange));
        // With a period of 0 every check is due, so the repeat check runs only when a period is
        // set.
        if (c.due && (c.hours || c.minutes)) {
            EXPECT_FALSE(lib.IsChangeDue()) << "a second check right after is not due";
        }
    }
}

TEST(Timing, ManualModeIsNeverDueAndMarkChanged)
{
    ManualClock clock(1000, 1700009999);
    CWallpaperLibrary lib("", clock);
    lib.modeManual = true;
    lib.periodMinutes = 0;
    lib.lastChangeTime = 5;
    // Manual mode is not due even with a period of 0 and keeps the stored time, while MarkChanged
    // stores the current time regardless.
    EXPECT_FALSE(lib.IsChangeDue());
    EXPECT_EQ(lib.lastChangeTime, 5u);
    lib.MarkChanged();
    EXPECT_EQ(lib.lastChangeTime, 1700009999u);
}

TEST(Search, AcceptsName)
{
    struct Case {
        std::string excluded;
        std::string name;
        bool accepted;
    };
    // Excluded words are lines split on CR and LF, and empty lines are ignored. A word excludes a
    // name when it appears anywhere in it with the same case, so "at.j" excludes "my cat.jpg" but
    // "Cat" does not.
    const std::vector<Case> cases = {
        {"dog\r\ncat", "my cat.jpg", false},
        {"dog", "my cat.jpg", true},
        {"", "anything", true},
        {"\r\n\r\n", "anything", true},
        {"\n\ncat\r", "cat.jpg", false},
        {"Cat", "my cat.jpg", true},
        {"dog\r\n\r\nat.j", "my cat.jpg", false},
        {"a b", "a b.png", false},
    };
    CWallpaperLibrary lib("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excluded + " / " + c.name);
        lib.SetExcludedWords(c.excluded);
        EXPECT_EQ(lib.AcceptsName(c.name), c.accepted);
    }
}

TEST(Search, SettingsCopyAndCounters)
{
    CWallpaperLibrary lib("");
    lib.SetKeywords("sunset beach");
    lib.searchGif = true;
    lib.minSizeKb = 3;
    // The settings come back as a copy. Besides the values set above, the defaults show jpg on,
    // pcx and png off, and the listed limits.
    const auto s = lib.GetSearchSettings();
    EXPECT_EQ(s.keywords, "sunset beach");
    EXPECT_TRUE(s.searchJpg && s.searchGif);
    EXPECT_FALSE(s.searchPcx || s.searchPng);
    EXPECT_EQ(s.minSizeKb, 3);
    EXPECT_EQ(s.maxSizeKb, 1024);
    EXPECT_EQ(s.maxNameLength, 20);
    EXPECT_EQ(s.cacheMaxFiles, 100);

    // The result counter counts up by one per call until ResetResultCount sets it back to 0.
    lib.IncrementResultCount();
    lib.IncrementResultCount();
    EXPECT_EQ(lib.ReadResultCount(), 2);
    lib.ResetResultCount();
    EXPECT_EQ(lib.ReadResultCount(), 0);
}
