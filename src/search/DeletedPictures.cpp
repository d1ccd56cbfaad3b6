// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeletedPictures.h"

#include "NetworkLog.h"
#include "OwnFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace lumora {

namespace {

// Longer than any URN: a line this long means the file is no list of ours.
constexpr size_t kMaxLine = 128;

bool IsBase32(char c)
{
    // Both letter cases are accepted; Normalize upper-cases them later.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
}

} // namespace

bool CDeletedPictures::IsSha1Urn(const std::string& text)
{
    static const std::string kPrefix = "urn:sha1:";
    // The length must be exactly 41: the 9-byte prefix plus 32 base32 characters.
    if (text.size() != kPrefix.size() + 32)
        return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
        // The prefix is compared case-insensitively, so "URN:SHA1:" passes.
        if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i])
            return false;
    }
    return std::all_of(text.begin() + long(kPrefix.size()), text.end(), IsBase32);
}

std::string CDeletedPictures::Normalize(const std::string& urn)
{
    // This drops the first 9 characters whatever they are and upper-cases the rest, so
    // "URN:sha1:abc…" becomes "urn:sha1:ABC…". Every caller validates with IsSha1Urn first.
    std::string out = "urn:sha1:" + urn.substr(std::min<size_t>(urn.size(), 9));
    for (size_t i = 9; i < out.size(); ++i)
        out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

bool CDeletedPictures::Load(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // path_ and loaded_ are set before reading, so later saves go to this path even after a failed
    // load.
    path_ = path;
    loaded_ = true;
    order_.clear();
    urns_.clear();
    // Streamed: only the newest kMaxEntries are ever held, however long the
    // file has grown.
    const LinesResult read = ForEachOwnFileLine(path, "deleted pictures", kMaxLine, 0, [this](std::string_view line) {
        // Blank lines are skipped. A line that is not a URN returns false, and the read then ends
        // with a result other than Done, which sets the file aside below.
        if (line.empty())
            return true;
        const std::string text(line);
        if (!IsSha1Urn(text))
            return false;
        const std::string urn = Normalize(text);
        // A repeated line keeps the position of its first occurrence.
        if (urns_.insert(urn).second)
            order_.push_back(urn);
        // Trimming while streaming keeps only the newest lines: a file of 10005 URNs loses its
        // first 5.
        while (order_.size() > kMaxEntries) {
            urns_.erase(order_.front());
            order_.pop_front();
        }
        return true;
    });
    if (read == LinesResult::Missing)
        return true;
    // A FIFO or a device in its place is left alone, not set aside.
    if (read == LinesResult::NotRegular)
        return false;
    if (read == LinesResult::Done)
        return true;
    // Partial contents are dropped, so the list starts empty. The rename replaces an older ".bad"
    // file.
    order_.clear();
    urns_.clear();
    const std::string aside = path + ".bad";
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        AppendLog("The list of deleted pictures could not be read; set aside as " + aside + "\r\n");
    else
        AppendLog("The list of deleted pictures could not be read\r\n");
    return false;
}

bool CDeletedPictures::IsLoaded() const
{
    std::lock_guard lock(mutex_);
    return loaded_;
}

bool CDeletedPictures::Add(const std::string& urn)
{
    if (!IsSha1Urn(urn))
        return false;
    const std::string key = Normalize(urn);
    std::lock_guard lock(mutex_);
    // A URN already present is taken out of order_ and pushed to the newest end; the find scans
    // the deque linearly.
    if (urns_.count(key))
        order_.erase(std::find(order_.begin(), order_.end(), key));
    else
        urns_.insert(key);
    order_.push_back(key);
    // Add grows the list by at most one, so this removes at most the single oldest URN.
    while (order_.size() > kMaxEntries) {
        urns_.erase(order_.front());
        order_.pop_front();
    }
    // The result reflects only the file write; memory already holds the change.
    return SaveLocked();
}

bool CDeletedPictures::Contains(const std::string& urn) const
{
    if (!IsSha1Urn(urn))
        return false;
    std::lock_guard lock(mutex_);
    return urns_.count(Normalize(urn)) != 0;
}

bool CDeletedPictures::Clear()
{
    std::lock_guard lock(mutex_);
    order_.clear();
    urns_.clear();
    // An empty list is written as an empty file.
    return SaveLocked();
}

size_t CDeletedPictures::Count() const
{
    std::lock_guard lock(mutex_);
    // order_ and urns_ always hold the same URNs, so either gives the count.
    return order_.size();
}

// A crash mid-write must not cost the list: a temporary file beside it,
// synced, then renamed over it.
bool CDeletedPictures::SaveLocked() const
{
    // path_ stays empty until Load runs, so nothing is written before that.
    if (path_.empty())
        return false;
    std::string temp = path_ + ".XXXXXX";
    // mkostemp fills in the X's and creates the file exclusively. The file lies beside the list,
    // so the rename stays within one file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool ok = true;
    for (const std::string& urn : order_)
        ok = std::fprintf(file, "%s\n", urn.c_str()) > 0 && ok;
    ok = std::fflush(file) == 0 && ok;
    // fflush moves the data to the kernel and fsync to the disk, both before the rename.
    ok = ::fsync(fd) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path_.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace lumora
