// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace lumora {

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
    std::string GetLocalPath() const;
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
    GnutellaGuid guid_;
};

} // namespace lumora
