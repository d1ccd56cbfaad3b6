// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchTestSupport.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace lumora::test {

SearchSettings FakeSearchLibrary::GetSearchSettings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

std::string FakeSearchLibrary::GetDownloadFolder() const
{
    std::lock_guard lock(mutex_);
    return downloadFolder_;
}

// The excluded words are the CR/LF-separated parts of excludedWords_. A name containing any of
// them as a substring is refused; for example, "cat\r\ndog" refuses "hotdog.jpg". An empty list
// accepts every name.
bool FakeSearchLibrary::AcceptsName(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    size_t pos = 0;
    while (pos < excludedWords_.size()) {
        // Runs of CR and LF are skipped so that blank lines never yield an empty word, which find
        // would match in every name.
        const size_t begin = excludedWords_.find_first_not_of("\r\n", pos);
        if (begin == std::string::npos)
            break;
        const size_t end = excludedWords_.find_first_of("\r\n", begin);
        if (name.find(excludedWords_.substr(begin, end - begin)) != std::string::npos)
            return false;
        // When the last word has no line end, end is npos, and that ends the loop.
        pos = end;
    }
    return true;
}

void FakeSearchLibrary::UpdateDownloadedFiles(
    const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn)
{
    std::lock_guard lock(mutex_);
    // The callback runs with the lock held, so the list and the cache limit it sees cannot change
    // under it.
    fn(downloadedFiles_, settings_.cacheMaxFiles);
}

PictureHeader FakeSearchLibrary::ReadPictureHeader(const std::string& path) const
{
    std::ifstream in(path, std::ios::binary);
    // Only the first 256 KiB is read; a shorter file shrinks head to the bytes actually read.
    std::string head(256 * 1024, '\0'); // what the image kit reads
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    // ReadPictureHeaderBytes raises largestHead. Saving and restoring it keeps this path out of
    // that record, so only heads passed in directly are measured.
    const size_t largest = largestHead;
    PictureHeader header = ReadPictureHeaderBytes(head, 0);
    largestHead = largest; // whole files do not count
    return header;
}

PictureHeader FakeSearchLibrary::ReadPictureHeaderBytes(const std::string& head, int64_t) const
{
    if (head.size() > largestHead)
        largestHead = head.size();
    PictureHeader header;
    // A head under 12 bytes returns the header as constructed, with no size.
    if (head.size() < 12)
        return header;
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const auto le16 = [&b](int at) { return int(b[at] | b[at + 1] << 8); };
    // GIF width and height are little-endian 16-bit values at offsets 6 and 8.
    if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0) {
        header.width = le16(6);
        header.height = le16(8);
    } else if (b[0] == 0x0A && b[2] <= 1) {
        // The size is the difference of two 16-bit bounds plus one, so bounds 0 and 639 give 640.
        header.width = le16(8) - le16(4) + 1;
        header.height = le16(10) - le16(6) + 1;
    } else if (b[0] == 0xFF && b[1] == 0xD8 && head.size() >= jpegHeaderAt) {
        header.width = 4000;
        header.height = 3000;
    }
    header.picture = header.width > 0 && header.height > 0;
    return header;
}

void FakeSearchLibrary::SetSettings(const SearchSettings& s)
{
    std::lock_guard lock(mutex_);
    settings_ = s;
}

void FakeSearchLibrary::SetExcludedWords(const std::string& words)
{
    std::lock_guard lock(mutex_);
    excludedWords_ = words;
}

void FakeSearchLibrary::SetDownloadFolder(const std::string& folder)
{
    std::lock_guard lock(mutex_);
    downloadFolder_ = folder;
}

std::vector<std::string> FakeSearchLibrary::DownloadedFiles() const
{
    std::lock_guard lock(mutex_);
    return downloadedFiles_;
}

void FakeSearchLibrary::SetDownloadedFiles(const std::vector<std::string>& files)
{
    std::lock_guard lock(mutex_);
    downloadedFiles_ = files;
}

GatedClock::GatedClock()
{
    // Yield a little per sleep so the polling threads leave the CPU to the
    // node's threads.
    inner_.SetRealSleep(std::chrono::microseconds(500));
}

void GatedClock::SleepMs(uint32_t ms)
{
    // Only 200 ms sleeps are gated and counted. The gate is copied under the lock, then polled
    // every 2 ms without it for up to 30 seconds; with no gate set, it passes at once. The inner
    // sleep follows in every case.
    if (ms == 200) {
        ++listenSleeps_;
        std::function<bool()> gate;
        {
            std::lock_guard lock(mutex_);
            gate = gate_;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gate && !gate() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    inner_.SleepMs(ms);
}

void GatedClock::SetGate(std::function<bool()> gate)
{
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
}

bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorting makes the result independent of the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace lumora::test
