// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "LibraryTestUtil.h"
#include "TempXdg.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

// Download threads append to the cache list while a search thread reads the
// settings and the UI thread edits them and saves: nothing may be lost or torn.
TEST(SharedAccess, DownloadedFilesAndSearchSettingsUnderTheLock)
{
    // The empty path matters only for Save and Load below, which are given an explicit path.
    CWallpaperLibrary lib("");
    {
        // The lock lives to the end of this block, so changing cacheMaxFiles directly happens
        // while it is held.
        auto lock = lib.LockShared();
        // 4 writers * 2000 = 8000 paths, far below a million, so the erase branch below never runs
        // and every path must remain.
        lib.cacheMaxFiles = 1000000;
    }
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 2000;
    std::atomic<bool> stop{false};
    std::atomic<int> readerPasses{0};

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&lib, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const std::string path = "/dl/" + std::to_string(w) + "_" + std::to_string(i) + ".jpg";
                // The callback gets the list and the current cache limit together. It trims the
                // oldest entry only when the list is over the limit, then appends.
                lib.UpdateDownloadedFiles([&](std::vector<std::string>& files, int cacheMaxFiles) {
                    if (int(files.size()) > cacheMaxFiles)
                        files.erase(files.begin());
                    files.push_back(path);
                });
            }
        });
    }
    std::thread reader([&] {
        while (!stop.load()) {
            const auto settings = lib.GetSearchSettings();
            // The UI loop switches keywords between only these two values, so any other text means
            // a torn read.
            EXPECT_TRUE(settings.keywords.empty() || settings.keywords == "one two three");
            lib.AcceptsName("my cat.jpg");
            auto lock = lib.LockShared();
            size_t total = 0;
            for (const std::string& f : lib.downloadedFiles)
                total += f.size();
            // The shortest name written, "/dl/0_0.jpg", has 11 characters. A total below 10 per
            // entry would mean an empty or torn string.
            EXPECT_GE(total, lib.downloadedFiles.size() * 10);
            readerPasses.fetch_add(1);
        }
    });

    const std::string path = lumora::test::MakeTempFolder("shared") + "/settings.00c";
    // Forty rounds of edits and saves run while the writers and the reader are active, and every
    // save must succeed.
    for (int i = 0; i < 40; ++i) {
        lib.SetKeywords(i % 2 ? "one two three" : "");
        lib.SetExcludedWords(i % 2 ? "dog\r\ncat" : "cow");
        {
            auto lock = lib.LockShared();
            lib.searchPng = i % 2;
        }
        EXPECT_TRUE(lib.Save(path));
    }
    // The writers are joined before stop is set, so the reader keeps checking for as long as any
    // writer runs.
    for (auto& t : writers)
        t.join();
    stop.store(true);
    reader.join();

    EXPECT_GT(readerPasses.load(), 0);
    // No appended path may be lost, and the set check below confirms that none was duplicated.
    ASSERT_EQ(lib.downloadedFiles.size(), size_t(kWriters * kPerWriter));
    EXPECT_EQ(std::set<std::string>(lib.downloadedFiles.begin(), lib.downloadedFiles.end()).size(),
              lib.downloadedFiles.size());

    ASSERT_TRUE(lib.Save(path));
    CWallpaperLibrary loaded("");
    ASSERT_TRUE(loaded.Load(path));
    // A save and load round trip must keep all 8000 names in their order.
    EXPECT_EQ(loaded.downloadedFiles, lib.downloadedFiles);
}
