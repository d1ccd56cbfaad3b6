// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "LibraryTestUtil.h"
#include "TempXdg.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using lumora::ManualClock;
using lumora::test::ScriptedRandom;

namespace {

// Folders given front to back; a leading '-' marks a disabled one.
void SetFolders(CWallpaperLibrary& lib, const std::vector<std::string>& frontToBack)
{
    // The list is cleared first so it holds only the given folders.
    lib.ClearFolders();
    // The list is walked back to front because each added folder goes to the front, so the first
    // name ends up first. Each name must be non-empty, since its first character is read.
    for (auto it = frontToBack.rbegin(); it != frontToBack.rend(); ++it) {
        const bool enabled = (*it)[0] != '-';
        lib.AddFolder(std::make_unique<CImageFolder>(enabled ? *it : it->substr(1), enabled));
    }
    // Every case uses "dl" as the download path so the expectations can name it.
    lib.downloadFolder.SetPath("dl");
}

// Returns the paths of the next `times` folders, in draw order.
std::vector<std::string> Draw(CWallpaperLibrary& lib, int times)
{
    std::vector<std::string> out;
    for (int i = 0; i < times; ++i)
        out.push_back(lib.NextFolder().path);
    return out;
}

} // namespace

TEST(Folders, DefaultsComeFromTheUserPicturesFolder)
{
    ManualClock clock;
    CWallpaperLibrary lib(clock);
    const std::string pictures = lumora::test::Xdg().Pictures();
    // The constructor gives exactly one enabled folder: the user's pictures folder.
    ASSERT_NE(lib.folders, nullptr);
    EXPECT_EQ(lib.folders->path, pictures);
    EXPECT_TRUE(lib.folders->enabled);
    EXPECT_EQ(lib.folders->next, nullptr);
    EXPECT_EQ(lib.downloadFolder.path, pictures + "/lumora");
    EXPECT_TRUE(lib.downloadFolder.enabled);
    EXPECT_FALSE(std::filesystem::exists(pictures + "/lumora")) << "the constructor creates no folder";
    EXPECT_TRUE(lib.modeRandom);
    EXPECT_FALSE(lib.modeManual || lib.modeSequential);
    EXPECT_EQ(lib.lastSearchTick, 4293167296u);
    EXPECT_EQ(lib.GetCurrentImage(), "");
}

TEST(Folders, UnknownPicturesFolderLeavesNoDefaults)
{
    // An empty pictures path leaves no folder list and an empty download path.
    CWallpaperLibrary lib("");
    EXPECT_EQ(lib.folders, nullptr);
    EXPECT_EQ(lib.downloadFolder.path, "");
    // With no folders, NextFolder returns the download folder object itself, which the test checks
    // by address.
    EXPECT_EQ(&lib.NextFolder(), &lib.downloadFolder);
    EXPECT_FALSE(lib.PickImage(lib.downloadFolder.path, "*.*"));
}

TEST(Folders, FindOrAddAddClearAndCount)
{
    CWallpaperLibrary lib("/Pics");
    CImageFolder& found = lib.FindOrAddFolder("/PICS");
    EXPECT_EQ(&found, lib.folders.get()) << "paths compare ignoring case";

    CImageFolder& added = lib.FindOrAddFolder("/other");
    EXPECT_EQ(&added, lib.folders.get()) << "new records go to the front";
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.keywords, "");
    added.enabled = false;
    // /other is disabled and /Pics is enabled, so the count is 1.
    EXPECT_EQ(lib.EnabledFolderCount(), 1) << "the download folder is not counted";

    lib.modeRandom = false;
    lib.modeSequential = true;
    lib.AddFolder(std::make_unique<CImageFolder>("/x"));
    // A sequential draw points walkPosition at a folder in the list.
    lib.NextFolder();
    ASSERT_NE(lib.walkPosition, nullptr);
    // Adding a folder resets walkPosition to null.
    lib.AddFolder(std::make_unique<CImageFolder>("/y"));
    EXPECT_EQ(lib.walkPosition, nullptr);
    lib.NextFolder();
    // Clearing the list also resets walkPosition.
    lib.ClearFolders();
    EXPECT_EQ(lib.folders, nullptr);
    EXPECT_EQ(lib.walkPosition, nullptr);
    EXPECT_EQ(lib.EnabledFolderCount(), 0);
}

TEST(Folders, SetPathAndSetKeywords)
{
    CImageFolder f("/a");
    f.SetPath("");
    EXPECT_EQ(f.path, "/a") << "none leaves the path";
    f.SetKeywords("k");
    f.SetKeywords("");
    EXPECT_EQ(f.keywords, "");
}

TEST(Folders, SequentialWalk)
{
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> expected;
    };
    // The cases show the walk starting at the second folder and skipping disabled ones. Each round
    // ends with dl, then the walk begins again at the second folder, so the front folder is never
    // drawn and a single folder yields only dl.
    const std::vector<Case> cases = {
        {"three enabled", {"A", "B", "C"}, {"B", "C", "dl", "B", "C", "dl", "B"}},
        {"one folder", {"A"}, {"dl", "dl", "dl"}},
        {"none", {}, {"dl", "dl"}},
        {"middle disabled", {"A", "-B", "C"}, {"C", "dl", "C", "dl"}},
        {"last disabled", {"A", "B", "-C"}, {"B", "dl", "B", "dl"}},
        {"all disabled", {"-A", "-B"}, {"dl", "dl"}},
    };
    // Manual and sequential modes must give the same walk.
    for (const bool manual : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (manual ? " (manual)" : " (sequential)"));
            ManualClock clock;
            CWallpaperLibrary lib("", clock);
            lib.modeRandom = false;
            (manual ? lib.modeManual : lib.modeSequential) = true;
            SetFolders(lib, c.folders);
            EXPECT_EQ(Draw(lib, int(c.expected.size())), c.expected);
        }
    }
}

TEST(Folders, RandomDrawMapsGeneratorValues)
{
    struct Case {
        std::vector<std::string> folders;
        int value;
        std::string expected;
    };
    // r = (R + 1) mod (n + 1) counts down over the enabled folders; r = n
    // falls through to the download folder.
    const std::vector<Case> cases = {
        {{"A", "B", "C"}, 3, "A"},   {{"A", "B", "C"}, 0, "B"},  {{"A", "B", "C"}, 1, "C"},
        {{"A", "B", "C"}, 2, "dl"},  {{"A", "B", "C"}, 32767, "A"}, {{"A", "-B", "C"}, 2, "A"},
        {{"A", "-B", "C"}, 0, "C"},  {{"A", "-B", "C"}, 1, "dl"}, {{}, 12345, "dl"},
        {{"-A", "-B"}, 0, "dl"},     {{"-A", "-B"}, 32767, "dl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + " expect " + c.expected);
        ManualClock clock(1000, 1700000123);
        ScriptedRandom random;
        CWallpaperLibrary lib("", clock, &random);
        SetFolders(lib, c.folders);
        random.values = {c.value};
        CImageFolder& chosen = lib.NextFolder();
        EXPECT_EQ(chosen.path, c.expected);
        EXPECT_EQ(random.seeds, std::vector<uint32_t>{1700000123u}) << "seeded with the time in seconds";
        // A draw that lands on a listed folder moves walkPosition to it. Falling through to dl
        // sets it to null.
        EXPECT_EQ(lib.walkPosition, c.expected == "dl" ? nullptr : &chosen);
    }
}

TEST(Folders, RandomDrawLeavesTheWalkWhereSequentialContinues)
{
    ManualClock clock;
    ScriptedRandom random;
    CWallpaperLibrary lib("", clock, &random);
    SetFolders(lib, {"A", "B", "C", "D"});
    random.values = {0, 4};            // B, then A (the front)
    EXPECT_EQ(lib.NextFolder().path, "B");
    EXPECT_EQ(lib.NextFolder().path, "A");
    lib.modeRandom = false;
    lib.modeSequential = true;
    // The sequential walk continues from A, the last random draw, so it yields B, C, D and then
    // dl.
    EXPECT_EQ(Draw(lib, 4), (std::vector<std::string>{"B", "C", "D", "dl"}));
}

TEST(Folders, RandomDrawIsFairAndRepeatable)
{
    ManualClock clock(1000, 1700000000);
    CWallpaperLibrary lib("", clock);
    SetFolders(lib, {"A", "B", "C"});
    std::map<std::string, int> counts;
    std::vector<std::string> first;
    // 4000 draws over four outcomes average 1000 each, and the bounds allow 20% either way.
    for (int i = 0; i < 4000; ++i) {
        // Advancing 1000 ms each time changes the seconds value, so every draw gets a new seed.
        clock.AdvanceMs(1000);
        const std::string p = lib.NextFolder().path;
        ++counts[p];
        if (i < 50)
            first.push_back(p);
    }
    for (const char* p : {"A", "B", "C", "dl"}) {
        EXPECT_GT(counts[p], 800) << p;
        EXPECT_LT(counts[p], 1200) << p;
    }
    // The same clock gives the same draws.
    ManualClock again(1000, 1700000000);
    CWallpaperLibrary other("", again);
    SetFolders(other, {"A", "B", "C"});
    // A second library with the same clock start must repeat the first 50 draws exactly.
    for (int i = 0; i < 50; ++i) {
        again.AdvanceMs(1000);
        EXPECT_EQ(other.NextFolder().path, first[size_t(i)]);
    }
}

TEST(RandomGenerator, RuntimeSemantics)
{
    CRandomGenerator g;
    // Seed 1 pins the first three values of the sequence.
    g.Seed(1);
    EXPECT_EQ(g.Next(), 16838);
    EXPECT_EQ(g.Next(), 5758);
    EXPECT_EQ(g.Next(), 10113);
    g.Seed(1);
    EXPECT_EQ(g.Next(), 16838) << "a seed restarts the sequence";
    // lowest starts at kMax and highest at 0, so draws move both. 200000 draws must reach both
    // ends of 0..32767.
    int lowest = CRandomGenerator::kMax;
    int highest = 0;
    g.Seed(1700000000u);
    for (int i = 0; i < 200000; ++i) {
        const int v = g.Next();
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 32767);
}
