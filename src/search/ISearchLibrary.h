// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// The library's search settings, copied under the library's lock so a search
// never reads a half-written value.
struct SearchSettings {
    // nullopt: never set, which searches for "." (a query that matches
    // anything); an empty text searches for the extension alone.
    std::optional<std::string> keywords;
    bool searchJpg = true;
    bool searchGif = false;
    bool searchPng = false;
    bool searchPcx = false;
    int minSizeKb = 40;
    int maxSizeKb = 1024;
    int maxNameLength = 20;
    int cacheMaxFiles = 100;
    // "Smallest picture": a downloaded picture narrower or lower than this
    // is deleted. 0 bounds nothing.
    int minPictureWidth = 0;
    int minPictureHeight = 0;
};

// What a downloaded file's header says, read without decoding the pixels.
struct PictureHeader {
    bool picture = false; // a picture of a format Lumora shows
    int width = 0;
    int height = 0;
};

// How the search layer sees the wallpaper library. The search layer is plain
// C++ and cannot link the Qt-based library, so the application supplies an
// adapter. Every member may be called from the search and maintenance threads
// while the UI thread uses the library; the adapter takes the library's lock.
class ISearchLibrary {
public:
    virtual ~ISearchLibrary() = default;

    virtual SearchSettings GetSearchSettings() const = 0;
    // The path of the library's download folder.
    virtual std::string GetDownloadFolder() const = 0;
    // The excluded-words test, given the lower-cased result name.
    virtual bool AcceptsName(const std::string& name) const = 0;
    virtual void IncrementResultCount() = 0;
    virtual void ResetResultCount() = 0;
    // Runs `fn` on downloadedFiles (oldest first) and cacheMaxFiles while
    // holding the library's lock. `fn` must not call back into the library.
    virtual void UpdateDownloadedFiles(
        const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn) = 0;
    // Reads the header of a completed download with the image kit, which the
    // search layer cannot link. Called on the node's maintenance thread;
    // reads a few kilobytes at most, never the whole file.
    virtual PictureHeader ReadPictureHeader(const std::string& path) const = 0;
    // The same from the first bytes of a download that is still running and
    // the length of the whole file. Called on the node's socket thread:
    // bytes in memory only, without the library's lock.
    virtual PictureHeader ReadPictureHeaderBytes(const std::string& head, int64_t fileSize) const = 0;
};

} // namespace lumora
