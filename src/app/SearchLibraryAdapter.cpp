// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchLibraryAdapter.h"

#include "CWallpaperLibrary.h"
#include "ImageHeader.h"

// Keeps only a reference: the library must outlive the adapter.
SearchLibraryAdapter::SearchLibraryAdapter(CWallpaperLibrary& library)
    : library_(library)
{
}

lumora::SearchSettings SearchLibraryAdapter::GetSearchSettings() const
{
    const CWallpaperLibrary::SearchSettings in = library_.GetSearchSettings();
    lumora::SearchSettings out;
    // The library keeps "none" as an empty text.
    if (!in.keywords.empty())
        out.keywords = in.keywords;
    out.searchJpg = in.searchJpg;
    out.searchGif = in.searchGif;
    out.searchPng = in.searchPng;
    out.searchPcx = in.searchPcx;
    out.minSizeKb = in.minSizeKb;
    out.maxSizeKb = in.maxSizeKb;
    out.maxNameLength = in.maxNameLength;
    out.cacheMaxFiles = in.cacheMaxFiles;
    // The smallest picture size comes from the library's own fields, not from its search settings.
    out.minPictureWidth = library_.smallestPictureWidth;
    out.minPictureHeight = library_.smallestPictureHeight;
    return out;
}

std::string SearchLibraryAdapter::GetDownloadFolder() const
{
    // The path is read under the library's shared lock and returned as a copy.
    const auto lock = library_.LockShared();
    return library_.downloadFolder.path;
}

bool SearchLibraryAdapter::AcceptsName(const std::string& name) const
{
    return library_.AcceptsName(name);
}

void SearchLibraryAdapter::IncrementResultCount()
{
    library_.IncrementResultCount();
}

void SearchLibraryAdapter::ResetResultCount()
{
    library_.ResetResultCount();
}

void SearchLibraryAdapter::UpdateDownloadedFiles(
    const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn)
{
    library_.UpdateDownloadedFiles(fn);
}

lumora::PictureHeader SearchLibraryAdapter::ReadPictureHeaderBytes(const std::string& head, int64_t fileSize) const
{
    const lumora::ImageHeader header =
        lumora::ReadImageHeader(QByteArray::fromRawData(head.data(), qsizetype(head.size())), fileSize);
    lumora::PictureHeader out;
    out.picture = header.IsPicture();
    out.width = header.width;
    out.height = header.height;
    return out;
}

lumora::PictureHeader SearchLibraryAdapter::ReadPictureHeader(const std::string& path) const
{
    // Same conversion as ReadPictureHeaderBytes, reading the header from a file path.
    const lumora::ImageHeader header = lumora::ReadImageHeader(path);
    lumora::PictureHeader out;
    out.picture = header.IsPicture();
    out.width = header.width;
    out.height = header.height;
    return out;
}
