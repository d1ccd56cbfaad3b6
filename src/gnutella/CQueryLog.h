// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace lumora {

class CDescriptor;

// The text of every query a peer sent us, one line each, in the file "query"
// of a folder given by the owner. The file is rotated to "query.1" when it
// grows past kMaxBytes, so it never fills the disk.
class CQueryLog {
public:
    static constexpr long kMaxBytes = 1024 * 1024;

    // An empty folder keeps no file; lines still reach the network log.
    explicit CQueryLog(const std::string& folder);
    ~CQueryLog();
    CQueryLog(const CQueryLog&) = delete;
    CQueryLog& operator=(const CQueryLog&) = delete;

    void SetNetworkLog(LogSink sink);
    // Called (under the log's own lock) when a line starts waiting for Flush,
    // so that the writer need not look for lines on a timer.
    void SetPendingSignal(std::function<void()> signal);
    bool HasPending();
    // Keeps the line for the next Flush: Log runs on the socket thread under
    // the node lock, where a slow disk must not be waited for.
    void Log(const CDescriptor& query);
    // Writes the kept lines to the file (the maintenance thread, no lock held).
    void Flush();
    // Lines kept but not yet written are bounded; beyond it they are dropped.
    static constexpr size_t kMaxPendingBytes = 256 * 1024;
    std::string Path() const { return path_; }

private:
    void Rotate();

    std::mutex lock_;
    // Only the writer holds this one, so Log never waits for the disk.
    std::mutex fileLock_;
    std::string pending_;
    std::string path_;
    FILE* file_ = nullptr;
    LogSink netLog_;
    std::function<void()> pendingSignal_;
};

} // namespace lumora
