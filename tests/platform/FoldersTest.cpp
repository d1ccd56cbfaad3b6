// SPDX-License-Identifier: GPL-3.0-or-later
#include "Folders.h"
#include "TempXdg.h"
#include "Trace.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

// The variable is pointed back at the shared temporary data home afterwards so later tests in the
// process see the usual setup.
TEST(Folders, SettingsFolderFollowsXdgDataHomeAndIsCreated)
{
    const std::string data = lumora::test::MakeTempFolder("data");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string folder = lumora::GetSettingsFolder();
    EXPECT_EQ(folder, data + "/lumora");
    EXPECT_TRUE(fs::is_directory(folder));
    ::setenv("XDG_DATA_HOME", lumora::test::Xdg().DataHome().c_str(), 1);
}

TEST(Folders, SettingsFolderFallsBackToHomeWhenDataHomeIsUnsetOrRelative)
{
    // A null entry stands for an unset variable; in both cases the relative value is ignored and
    // the folder falls back under the home directory.
    for (const char* value : {static_cast<const char*>(nullptr), "relative/dir"}) {
        if (value)
            ::setenv("XDG_DATA_HOME", value, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(lumora::GetSettingsFolder(), lumora::test::Xdg().Home() + "/.local/share/lumora");
    }
    ::setenv("XDG_DATA_HOME", lumora::test::Xdg().DataHome().c_str(), 1);
}

TEST(Folders, ModuleFolderIsTheFolderOfThisExecutable)
{
    // canonical resolves the /proc link to the executable's real path, which is what
    // GetModuleFolder must match.
    const fs::path self = fs::canonical("/proc/self/exe");
    EXPECT_EQ(lumora::GetModuleFolder(), self.parent_path().string());
}

TEST(Folders, MakeFoldersCreatesParentsAndReportsFailure)
{
    const std::string base = lumora::test::MakeTempFolder("mk");
    EXPECT_TRUE(lumora::MakeFolders(base + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
    EXPECT_TRUE(lumora::MakeFolders(base + "/a/b/c")); // existing is fine
    std::FILE* f = std::fopen((base + "/file").c_str(), "w");
    std::fclose(f);
    // A path that runs through a regular file fails, and so does a path naming an existing file
    // rather than a folder.
    EXPECT_FALSE(lumora::MakeFolders(base + "/file/sub"));
    EXPECT_FALSE(lumora::MakeFolders(base + "/file"));
}

TEST(Trace, TheLogFileTakesEveryLineAndKeepsOneOlderRun)
{
    const std::string folder = lumora::test::MakeTempFolder("tracelog");
    const std::string log = folder + "/lumora.log";
    const auto read = [](const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    // The 20-byte limit is checked only when the file is set: after the first run the log holds 11
    // bytes, so the second start appends; after the second it holds 22, so the third start moves
    // it to ".old".
    ASSERT_TRUE(lumora::SetTraceFile(log, 20));
    lumora::Trace("CMD SHOW:%d\r\n", 1);
    ASSERT_TRUE(lumora::SetTraceFile(log, 20)); // a second run appends
    lumora::TraceText("second run");
    EXPECT_EQ(read(log), "CMD SHOW:1\nsecond run\n");
    // Masking with perms::all compares only the permission bits, which must be read and write for
    // the owner alone.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Over the limit at a start: the old log moves aside, a new one begins.
    ASSERT_TRUE(lumora::SetTraceFile(log, 20));
    lumora::TraceText("third");
    EXPECT_EQ(read(log + ".old"), "CMD SHOW:1\nsecond run\n");
    EXPECT_EQ(read(log), "third\n");

    // A link in its place is not followed: nothing is written through it.
    const std::string target = folder + "/elsewhere";
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    EXPECT_FALSE(lumora::SetTraceFile(log));
    lumora::TraceText("dropped");
    EXPECT_FALSE(std::filesystem::exists(target));
    // An empty path is accepted.
    EXPECT_TRUE(lumora::SetTraceFile(std::string()));
}

TEST(Trace, OneLinePerTraceWithoutTheCallersLineEnd)
{
    std::vector<std::string> lines;
    // The sink is cleared again before `lines` goes out of scope, since the lambda holds a
    // reference to it.
    lumora::SetTraceSink([&](const std::string& l) { lines.push_back(l); });
    lumora::Trace("CMD SHOW:%d\r\n", 5);
    lumora::TraceText("plain");
    lumora::SetTraceSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CMD SHOW:5");
    EXPECT_EQ(lines[1], "plain");
}
