// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestFiles.h"

#include "Clock.h"
#include "ISearchLibrary.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::test {

// The library as the search sees it, with the lock the real adapter takes.
class FakeSearchLibrary : public ISearchLibrary {
public:
    SearchSettings GetSearchSettings() const override;
    std::string GetDownloadFolder() const override;
    bool AcceptsName(const std::string& name) const override;
    void IncrementResultCount() override { ++resultCount; }
    void ResetResultCount() override { resultCount = 0; }
    void UpdateDownloadedFiles(
        const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn) override;
    // GIF and PCX headers only: what the tests serve (the image kit is
    // not linked into the plain C++ tests).
    PictureHeader ReadPictureHeader(const std::string& path) const override;
    // A JPEG (FF D8) is a picture of 4000 x 3000 once its head holds
    // `jpegHeaderAt` bytes, as if its size came after that much EXIF data.
    PictureHeader ReadPictureHeaderBytes(const std::string& head, int64_t fileSize) const override;
    std::atomic<size_t> jpegHeaderAt{100};
    // The most bytes any head check was given.
    mutable std::atomic<size_t> largestHead{0};

    void SetSettings(const SearchSettings& s);
    // Lines separated by CR LF, as the settings page stores them.
    void SetExcludedWords(const std::string& words);
    void SetDownloadFolder(const std::string& folder);
    std::vector<std::string> DownloadedFiles() const;
    void SetDownloadedFiles(const std::vector<std::string>& files);

    std::atomic<int> resultCount{0};

private:
    mutable std::mutex mutex_;
    SearchSettings settings_;
    std::string excludedWords_;
    std::string downloadFolder_;
    std::vector<std::string> downloadedFiles_;
};

// A manual clock whose listening-time sleeps (200 ms) first wait, in real
// time and with a deadline, until `gate` holds: the hits a test expects have
// arrived before the listening time runs out at full speed.
class GatedClock final : public IClock {
public:
    GatedClock();
    uint32_t TickMs() override { return inner_.TickMs(); }
    void SleepMs(uint32_t ms) override;
    int64_t Now() override { return inner_.Now(); }

    void SetGate(std::function<bool()> gate);
    ManualClock& Inner() { return inner_; }
    int ListenSleeps() const { return listenSleeps_; }

private:
    ManualClock inner_;
    std::mutex mutex_;
    std::function<bool()> gate_;
    std::atomic<int> listenSleeps_{0};
};

bool FileExists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);

} // namespace lumora::test
