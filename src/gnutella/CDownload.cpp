// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDownload.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

using Guard = std::lock_guard<std::recursive_mutex>;

// Target and local path both start as the path asked for; SetCreatedFile later replaces only the
// local path.
CDownload::CDownload(const GnutellaGuid& guid, const std::string& requestPath, const std::string& localPath)
    : requestPath_(requestPath), localPath_(localPath), targetPath_(localPath), guid_(guid)
{
}

CDownload::~CDownload() = default;

// Progress is total_ minus remaining_. Example: total 10000 with 4096 consumed leaves 5904
// remaining, so *value is 4096. A null pointer is simply not filled.
int CDownload::GetStatus(int* value, int* total) const
{
    Guard guard(lock_);
    if (value != nullptr)
        *value = total_ - remaining_;
    if (total != nullptr)
        *total = total_;
    return code_;
}

std::string CDownload::GetLocalPath() const
{
    Guard guard(lock_);
    return localPath_;
}

std::string CDownload::GetRequestPath() const
{
    Guard guard(lock_);
    return requestPath_;
}

std::string CDownload::GetStatusLine() const
{
    Guard guard(lock_);
    return statusLine_;
}

std::string CDownload::GetContentType() const
{
    Guard guard(lock_);
    return contentType_;
}

int CDownload::GetCode() const
{
    Guard guard(lock_);
    return code_;
}

void CDownload::SetCode(int code)
{
    Guard guard(lock_);
    code_ = code;
}

void CDownload::SetStatusLine(const std::string& line)
{
    Guard guard(lock_);
    statusLine_ = line;
}

void CDownload::SetContentType(const std::string& line)
{
    Guard guard(lock_);
    contentType_ = line;
}

// Remaining is reset with the total, so progress starts at 0.
void CDownload::SetContentLength(int length)
{
    Guard guard(lock_);
    total_ = length;
    remaining_ = length;
}

int CDownload::GetContentLength() const
{
    Guard guard(lock_);
    return total_;
}

// Called by the disk writer after each written chunk. There is no floor, and the new remaining is
// returned.
int CDownload::ConsumeRemaining(int n)
{
    Guard guard(lock_);
    remaining_ -= n;
    return remaining_;
}

bool CDownload::IsCancelled() const
{
    Guard guard(lock_);
    return cancelled_;
}

void CDownload::SetCancelled()
{
    Guard guard(lock_);
    cancelled_ = true;
}

void CDownload::SetMaxLength(uint64_t bytes)
{
    Guard guard(lock_);
    maxLength_ = bytes;
}

uint64_t CDownload::GetMaxLength() const
{
    Guard guard(lock_);
    return maxLength_;
}

void CDownload::MarkTooLarge()
{
    Guard guard(lock_);
    tooLarge_ = true;
}

bool CDownload::IsTooLarge() const
{
    Guard guard(lock_);
    return tooLarge_;
}

void CDownload::AddRef()
{
    refCount_.fetch_add(1);
}

// fetch_sub returns the count before the decrement, so only the call that drops the last reference
// deletes. The private destructor leaves Release as the only way to delete.
void CDownload::Release()
{
    if (refCount_.fetch_sub(1) == 1)
        delete this;
}

void CDownload::SetBodySha1(const std::string& digest)
{
    Guard guard(lock_);
    bodySha1_ = digest;
}

std::string CDownload::GetBodySha1() const
{
    Guard guard(lock_);
    return bodySha1_;
}

std::string CDownload::GetTargetPath() const
{
    Guard guard(lock_);
    return targetPath_;
}

// With no check, headBytes_ is forced to 0, so HeadBytes() of 0 means the head is not checked.
void CDownload::SetHeadCheck(HeadCheck check, size_t firstBytes)
{
    Guard guard(lock_);
    headCheck_ = std::move(check);
    headBytes_ = headCheck_ ? firstBytes : 0;
}

HeadCheck CDownload::GetHeadCheck() const
{
    Guard guard(lock_);
    return headCheck_;
}

size_t CDownload::HeadBytes() const
{
    Guard guard(lock_);
    return headBytes_;
}

void CDownload::SetRefusal(const std::string& why, int reason)
{
    Guard guard(lock_);
    refusal_ = why;
    refusalReason_ = reason;
}

std::string CDownload::GetRefusal() const
{
    Guard guard(lock_);
    return refusal_;
}

int CDownload::GetRefusalReason() const
{
    Guard guard(lock_);
    return refusalReason_;
}

void CDownload::SetTargetChooser(TargetChooser chooser)
{
    Guard guard(lock_);
    chooser_ = std::move(chooser);
}

// The chooser is copied under the lock and called outside it, so a chooser that blocks or calls
// back into this download does not hold the lock. Without one the empty string ends Create's loop.
std::string CDownload::ChooseTarget(int attempt) const
{
    TargetChooser chooser;
    {
        Guard guard(lock_);
        chooser = chooser_;
    }
    return chooser ? chooser(attempt) : std::string();
}

int CDownload::TargetAttempts() const
{
    Guard guard(lock_);
    return attempts_;
}

// attempts of 0 means the path asked for was free. created_ makes RemoveCreatedFile consider the
// file.
void CDownload::SetCreatedFile(const std::string& path, int attempts, uint64_t device, uint64_t inode)
{
    Guard guard(lock_);
    localPath_ = path;
    attempts_ = attempts;
    device_ = device;
    inode_ = inode;
    created_ = true;
}

bool CDownload::CreatedFile() const
{
    Guard guard(lock_);
    return created_;
}

// lstat does not follow a link, and the device and inode must match those recorded, so a file or
// link put in its place is left alone. created_ is cleared after the unlink, so a second call
// returns false.
bool CDownload::RemoveCreatedFile()
{
    Guard guard(lock_);
    if (!created_)
        return false;
    struct stat st{};
    if (::lstat(localPath_.c_str(), &st) != 0 || uint64_t(st.st_dev) != device_ || uint64_t(st.st_ino) != inode_)
        return false;
    if (::unlink(localPath_.c_str()) != 0)
        return false;
    created_ = false;
    return true;
}

} // namespace lumora
