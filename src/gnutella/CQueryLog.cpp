// SPDX-License-Identifier: GPL-3.0-or-later
#include "CQueryLog.h"

#include "CDescriptor.h"

#include <cstdio>

namespace lumora {

CQueryLog::CQueryLog(const std::string& folder)
{
    if (folder.empty())
        return;
    // A slash is added only when the folder lacks one; "a" appends to an existing log, and a
    // failed open leaves file_ null, so Flush writes nothing.
    path_ = folder.back() == '/' ? folder + "query" : folder + "/query";
    file_ = std::fopen(path_.c_str(), "a");
}

CQueryLog::~CQueryLog()
{
    Flush();
    if (file_ != nullptr)
        std::fclose(file_);
}

void CQueryLog::SetNetworkLog(LogSink sink)
{
    std::lock_guard<std::mutex> guard(lock_);
    netLog_ = std::move(sink);
}

void CQueryLog::SetPendingSignal(std::function<void()> signal)
{
    std::lock_guard<std::mutex> guard(lock_);
    pendingSignal_ = std::move(signal);
}

bool CQueryLog::HasPending()
{
    std::lock_guard<std::mutex> guard(lock_);
    return !pending_.empty();
}

void CQueryLog::Log(const CDescriptor& query)
{
    std::string text;
    const uint8_t* p = query.Payload();
    // Query text starts after the payload's first two bytes and runs to the first NUL or the
    // payload's end.
    for (uint32_t i = 2; p != nullptr && i < query.PayloadLength() && p[i] != 0; ++i)
        text.push_back(static_cast<char>(p[i]));
    std::lock_guard<std::mutex> guard(lock_);
    if (netLog_)
        netLog_(text + "\r\n");
    // A line that would push the kept text past kMaxPendingBytes is dropped whole, though the
    // network log has already had it.
    if (path_.empty() || pending_.size() + text.size() + 2 > kMaxPendingBytes)
        return;
    const bool first = pending_.empty();
    pending_ += text;
    pending_ += "\r\n";
    // Signals only when the kept text goes from empty to non-empty; the signal runs under lock_
    // and must not call back into the log.
    if (first && pendingSignal_)
        pendingSignal_();
}

void CQueryLog::Flush()
{
    // fileLock_ keeps writers apart; lock_ is held only for the swap, so Log keeps adding while
    // the disk is written.
    std::lock_guard<std::mutex> writing(fileLock_);
    std::string lines;
    {
        std::lock_guard<std::mutex> guard(lock_);
        lines.swap(pending_);
    }
    if (file_ == nullptr || lines.empty())
        return;
    // Line by line, so the file is rotated where it passes its size.
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find("\r\n", start);
        end = end == std::string::npos ? lines.size() : end + 2;
        std::fwrite(lines.data() + start, 1, end - start, file_);
        start = end;
        std::fflush(file_);
        if (std::ftell(file_) >= kMaxBytes)
            Rotate();
        if (file_ == nullptr)
            return;
    }
}

void CQueryLog::Rotate()
{
    std::fclose(file_);
    file_ = nullptr;
    const std::string old = path_ + ".1";
    // rename replaces an earlier "query.1"; if reopening fails, file_ stays null and Flush drops
    // the rest of its lines.
    std::rename(path_.c_str(), old.c_str());
    file_ = std::fopen(path_.c_str(), "a");
}

} // namespace lumora
