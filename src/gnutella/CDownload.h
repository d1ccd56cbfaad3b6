// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lumora {

// What the application says of the first bytes of a body (its header),
// asked before the rest is fetched.
struct HeadVerdict {
    enum Action { Accept, More, Refuse };
    Action action = Accept;
    // More: fetch on until the head holds this many bytes.
    size_t wantBytes = 0;
    // Refuse: the reason, for the log, and the application's own code.
    std::string why;
    int reason = 0;
};
// Called on the socket thread with the head received so far and the length
// of the whole file; must not block.
using HeadCheck = std::function<HeadVerdict(const std::string& head, uint64_t total)>;
// The path for the `attempt`th try (1, 2, ...) when the target exists
// already; empty to give up.
using TargetChooser = std::function<std::string(int attempt)>;

// One HTTP download, shared between its handler, queued events and the
// application. Reference-counted; deleted at zero.
class CDownload {
public:
    CDownload(const GnutellaGuid& guid, const std::string& requestPath, const std::string& localPath);
    CDownload(const CDownload&) = delete;
    CDownload& operator=(const CDownload&) = delete;

    // For the application: sets *value to the bytes written so far and
    // *total to the Content-Length; returns the current code.
    int GetStatus(int* value, int* total) const;
    // The file the download created, once it did; before that the path
    // asked for.
    std::string GetLocalPath() const;
    // The path asked for, whatever file was created.
    std::string GetTargetPath() const;
    std::string GetRequestPath() const;
    std::string GetStatusLine() const;
    std::string GetContentType() const;
    const GnutellaGuid& Guid() const { return guid_; }

    int GetCode() const;
    void SetCode(int code);
    void SetStatusLine(const std::string& line);
    void SetContentType(const std::string& line);
    void SetContentLength(int length);
    int GetContentLength() const;
    int ConsumeRemaining(int n);
    bool IsCancelled() const;
    void SetCancelled();
    // The largest body accepted, in bytes; 0 for no bound. An answer that
    // announces more is abandoned at its header, before the file is made.
    void SetMaxLength(uint64_t bytes);
    uint64_t GetMaxLength() const;
    // Set when the download was abandoned for exceeding that bound.
    void MarkTooLarge();
    bool IsTooLarge() const;
    // The SHA-1 of the body as written to the file (20 bytes), set by the
    // disk writer before the complete event; empty before.
    void SetBodySha1(const std::string& digest);
    std::string GetBodySha1() const;

    // Set at DL_OPENED (before the request goes out): the first request
    // asks for `firstBytes` only, and `check` decides on the head before the
    // rest is fetched.
    void SetHeadCheck(HeadCheck check, size_t firstBytes);
    HeadCheck GetHeadCheck() const;
    size_t HeadBytes() const;
    // Set when the head check refused the content.
    void SetRefusal(const std::string& why, int reason);
    std::string GetRefusal() const;
    int GetRefusalReason() const;

    // Every target is created exclusively; when the path is taken, the
    // chooser names the next to try. Without one, a taken path fails.
    void SetTargetChooser(TargetChooser chooser);
    std::string ChooseTarget(int attempt) const;
    // Tries the chooser needed (0: the path asked for was free).
    int TargetAttempts() const;
    // The file the writer created, with its identity.
    void SetCreatedFile(const std::string& path, int attempts, uint64_t device, uint64_t inode);
    bool CreatedFile() const;
    // Deletes the file this download created, and only while the path still
    // names that very file (device and inode): whatever took its place is
    // someone else's. True when it was deleted.
    bool RemoveCreatedFile();

    void AddRef();
    void Release();

private:
    ~CDownload();

    mutable std::recursive_mutex lock_;
    int total_ = 0;
    int remaining_ = 0;
    std::string contentType_;
    std::string statusLine_;
    std::atomic<int> refCount_{1};
    int code_ = DL_NEW;
    bool cancelled_ = false;
    uint64_t maxLength_ = 0;
    bool tooLarge_ = false;
    std::string bodySha1_;
    std::string requestPath_;
    std::string localPath_;
    std::string targetPath_;
    HeadCheck headCheck_;
    size_t headBytes_ = 0;
    std::string refusal_;
    int refusalReason_ = 0;
    TargetChooser chooser_;
    int attempts_ = 0;
    bool created_ = false;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    GnutellaGuid guid_;
};

} // namespace lumora
