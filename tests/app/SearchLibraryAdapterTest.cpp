// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "SearchLibraryAdapter.h"

#include <gtest/gtest.h>

TEST(SearchLibraryAdapter, PassesTheLibrarySettingsThrough)
{
    CWallpaperLibrary library(std::string("/pics"));
    SearchLibraryAdapter adapter(library);
    lumora::SearchSettings s = adapter.GetSearchSettings();
    EXPECT_FALSE(s.keywords.has_value()) << "no keywords is none, not an empty text";
    EXPECT_TRUE(s.searchJpg);
    EXPECT_EQ(s.minSizeKb, 40);
    EXPECT_EQ(s.maxSizeKb, 1024);
    EXPECT_EQ(s.maxNameLength, 20);
    EXPECT_EQ(s.cacheMaxFiles, 100);
    EXPECT_EQ(adapter.GetDownloadFolder(), "/pics/lumora");

    library.SetKeywords("sunset beach");
    library.SetExcludedWords("dog\r\ncat");
    library.searchPng = true;
    library.cacheMaxFiles = 3;
    s = adapter.GetSearchSettings();
    EXPECT_EQ(s.keywords, std::optional<std::string>("sunset beach"));
    EXPECT_TRUE(s.searchPng);
    EXPECT_FALSE(adapter.AcceptsName("my cat.jpg"));
    EXPECT_TRUE(adapter.AcceptsName("my bird.jpg"));

    adapter.IncrementResultCount();
    adapter.IncrementResultCount();
    EXPECT_EQ(library.ReadResultCount(), 2);
    adapter.ResetResultCount();
    EXPECT_EQ(library.ReadResultCount(), 0);

    adapter.UpdateDownloadedFiles([](std::vector<std::string>& files, int max) {
        EXPECT_EQ(max, 3);
        files.push_back("/pics/lumora/1_a.jpg");
    });
    EXPECT_EQ(library.downloadedFiles, std::vector<std::string>{"/pics/lumora/1_a.jpg"});
}
