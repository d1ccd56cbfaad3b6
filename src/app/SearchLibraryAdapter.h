// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ISearchLibrary.h"

class CWallpaperLibrary;

// How the network search sees the wallpaper library. Called from the search
// and maintenance threads; every access goes through the library's lock.
class SearchLibraryAdapter final : public lumora::ISearchLibrary {
public:
    explicit SearchLibraryAdapter(CWallpaperLibrary& library);

    lumora::SearchSettings GetSearchSettings() const override;
    std::string GetDownloadFolder() const override;
    bool AcceptsName(const std::string& name) const override;
    void IncrementResultCount() override;
    void ResetResultCount() override;
    void UpdateDownloadedFiles(
        const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn) override;
    lumora::PictureHeader ReadPictureHeader(const std::string& path) const override;
    lumora::PictureHeader ReadPictureHeaderBytes(const std::string& head, int64_t fileSize) const override;

private:
    CWallpaperLibrary& library_;
};
