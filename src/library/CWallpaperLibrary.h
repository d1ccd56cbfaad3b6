// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CImage.h"
#include "CImageFolder.h"
#include "CRandomGenerator.h"
#include "Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSettingsStream;

// The record of everything Lumora remembers between runs and most of what its
// parts share while running: image folders, download folder and cache list,
// search settings, change period and work mode, screen-saver settings, and
// the state of the image rotation. Persisted in "settings.00c".
//
// Threads: the UI thread owns the record. The search and network threads
// touch only downloadedFiles, keywords, excludedWords, the search* flags,
// minSizeKb, maxSizeKb, maxNameLength and cacheMaxFiles, always under
// LockShared(); the UI thread takes the same lock to write them. AcceptsName,
// SetKeywords, SetExcludedWords, GetSearchSettings, UpdateDownloadedFiles,
// Load and Save lock by themselves. resultCount is atomic.
class CWallpaperLibrary {
public:
    // What a network search needs, copied under the lock.
    struct SearchSettings {
        std::string keywords;
        bool searchJpg = false;
        bool searchPcx = false;
        bool searchPng = false;
        bool searchGif = false;
        int32_t minSizeKb = 0;
        int32_t maxSizeKb = 0;
        int32_t maxNameLength = 0;
        int32_t cacheMaxFiles = 0;
    };

    // The default folder record is the user's pictures folder and the download
    // folder "<pictures>/lumora". `random` may be null for the built-in
    // generator; when given, it must outlive the library.
    explicit CWallpaperLibrary(lumora::IClock& clock = lumora::DefaultClock(),
                               CRandomGenerator* random = nullptr);
    // The same with the pictures folder given; an empty one means it is
    // unknown: then there is no default folder record and the download folder
    // has no path until one is loaded or set.
    explicit CWallpaperLibrary(const std::string& picturesFolder,
                               lumora::IClock& clock = lumora::DefaultClock(),
                               CRandomGenerator* random = nullptr);
    virtual ~CWallpaperLibrary();
    CWallpaperLibrary(const CWallpaperLibrary&) = delete;
    CWallpaperLibrary& operator=(const CWallpaperLibrary&) = delete;

    // "<settings folder>/settings.00c"; the settings folder is created.
    static std::string DefaultSettingsPath();

    // False, with nothing changed, when the file cannot be opened or is no
    // regular file. A file that ends early leaves the fields it does not
    // reach as they were; so does one larger than kMaxSettingsFileBytes for
    // the fields past that point.
    bool Load(const std::string& filePath);
    static constexpr size_t kMaxSettingsFileBytes = 16u << 20;
    // Writes a temporary file beside filePath, flushes it to disk and renames
    // it over filePath. False, with the old file untouched, on any failure.
    bool Save(const std::string& filePath);

    // Folders.
    void ClearFolders();
    void AddFolder(std::unique_ptr<CImageFolder> record); // to the front
    CImageFolder& FindOrAddFolder(const std::string& path);
    int EnabledFolderCount() const;
    // The folder the next image comes from; downloadFolder at the worst.
    CImageFolder& NextFolder();

    // Images.
    // Picks the next not yet shown image file of a folder into currentImage.
    bool PickImage(const std::string& folderPath, const std::string& pattern = "*.*");
    // The next image of the rotation: from NextFolder(), or, when that folder
    // has no image left to show, from the next image sources of the cycle
    // (enabled folders, then the download folder), each tried once. A new
    // cycle begins only when every source has shown all its images. False,
    // with a new cycle begun, when no source holds an image. `chosenFolder`
    // gets the path of the folder NextFolder chose.
    bool PickNextImage(std::string* chosenFolder = nullptr, const std::string& pattern = "*.*");
    // For a change of several screens: the next not yet shown image of the
    // cycle, looked for in the order PickNextImage uses, that `wanted`
    // accepts; where no source has one, the next unshown one that `allowed`
    // accepts. Never begins a new cycle: false, with nothing changed but the
    // folder walk, when no source has an unshown image `allowed` accepts.
    using ImageFilter = std::function<bool(const std::string& path)>;
    bool PickNextUnshown(const ImageFilter& wanted, const ImageFilter& allowed, const std::string& pattern = "*.*");
    // Begins a new cycle in the middle of a change: every image counts as
    // not shown again except those in `keep`, which other screens show now.
    void BeginCycleKeeping(const std::vector<std::string>& keep);
    void SetCurrentImage(const std::string& path);
    const std::string& GetCurrentImage() const;
    std::string GetCurrentImageName() const;
    int FormatOfCurrentImage() const;
    // The image format code of a file name's extension (0: detect by content).
    static int FormatOfFile(const std::string& fileName);

    // Timing.
    // True, and the change marked, once the change period has run out.
    bool IsChangeDue();
    void MarkChanged();

    // Search settings.
    void SetKeywords(const std::string& text);
    void SetExcludedWords(const std::string& text);
    // False when the name contains one of the excluded words.
    bool AcceptsName(const std::string& name) const;
    SearchSettings GetSearchSettings() const;
    // Runs fn on downloadedFiles and cacheMaxFiles under the lock.
    void UpdateDownloadedFiles(const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn);
    void IncrementResultCount();
    int ReadResultCount() const;
    void ResetResultCount();

    std::unique_lock<std::recursive_mutex> LockShared() const;

    // Fields, in the order of the record. Empty strings stand for "none".
    bool showClock = true;
    uint32_t saverChangeTime = 0;   // seconds since 1970, modulo 2^32
    int32_t saverIntervalSec = 30;
    std::string netLogText;
    std::atomic<int> resultCount{0};
    // "Smallest picture" in pixels (0: no bound). Kept in lumora.ini, not in
    // the record; set by the UI thread, read by the search threads.
    std::atomic<int> smallestPictureWidth{0};
    std::atomic<int> smallestPictureHeight{0};
    CImageFolder downloadFolder;
    std::string currentImage;       // full path, any length
    CImage frameImage;
    CImage logoImage;
    std::list<std::string> shownImages;
    CImageFolder* walkPosition = nullptr; // a record of folders, or null
    uint32_t lastChangeTime = 0;    // seconds since 1970, modulo 2^32
    uint8_t reserved = 0;
    int32_t periodMinutes = 5;
    int32_t periodHours = 0;
    bool taskbarCookie = false;
    std::string keywords;
    std::string excludedWords;
    int32_t maxNameLength = 20;
    int32_t cacheMaxFiles = 100;
    bool searchJpg = true;
    bool searchPcx = false;
    bool searchPng = false;
    bool searchGif = false;
    bool modeManual = false;
    bool modeRandom = true;
    bool modeSequential = false;
    int32_t maxSizeKb = 1024;
    int32_t minSizeKb = 40;
    std::unique_ptr<CImageFolder> folders; // front of the list, new ones first
    std::vector<std::string> downloadedFiles; // oldest first
    uint32_t lastSearchTick = 4293167296u;    // 2^32 - 1800000: first search due at once

    mutable std::recursive_mutex sharedMutex;

private:
    enum class PickResult { Picked, AllShown, NoImage, Unreadable };
    PickResult PickUnshown(const std::string& folderPath, const std::string& pattern,
                           const ImageFilter* accept = nullptr);
    // The image sources in the order a pick tries them: `first`, then the
    // rest of the cycle (enabled folders, then the download folder).
    std::vector<CImageFolder*> CycleOrder(CImageFolder& first);
    void WriteFields(CSettingsStream& stream) const;
    void ReadFields(CSettingsStream& stream);
    uint32_t NowSeconds() const;

    lumora::IClock& clock_;
    std::unique_ptr<CRandomGenerator> ownRandom_;
    CRandomGenerator* random_;
};
