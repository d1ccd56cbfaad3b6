// SPDX-License-Identifier: GPL-3.0-or-later
#include "CQueryLog.h"

#include "CDescriptor.h"

#include <cstdio>

namespace lumora {

CQueryLog::CQueryLog(const std::string& folder)
{
    if (folder.empty())
        return;
    path_ = folder.back() == '/' ? folder + "query" : folder + "/query";
    file_ = std::fopen(path_.c_str(), "a");
}

CQueryLog::~CQueryLog()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

void CQueryLog::SetNetworkLog(LogSink sink)
{
    std::lock_guard<std::mutex> guard(lock_);
    netLog_ = std::move(sink);
}

void CQueryLog::Log(const CDescriptor& query)
{
    std::string text;
    const uint8_t* p = query.Payload();
    for (uint32_t i = 2; p != nullptr && i < query.PayloadLength() && p[i] != 0; ++i)
        text.push_back(static_cast<char>(p[i]));
    std::lock_guard<std::mutex> guard(lock_);
    if (netLog_)
        netLog_(text + "\r\n");
    if (file_ == nullptr)
        return;
    std::fprintf(file_, "%s\r\n", text.c_str());
    std::fflush(file_);
    if (std::ftell(file_) >= kMaxBytes)
        Rotate();
}

void CQueryLog::Rotate()
{
    std::fclose(file_);
    const std::string old = path_ + ".1";
    std::rename(path_.c_str(), old.c_str());
    file_ = std::fopen(path_.c_str(), "a");
}

} // namespace lumora
