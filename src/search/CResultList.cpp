// SPDX-License-Identifier: GPL-3.0-or-later
#include "CResultList.h"

#include "Folders.h"

namespace lumora {

CResultList::~CResultList()
{
    Close();
}

std::string CResultList::FileName(const std::string& folder, uint32_t tickMs)
{
    return JoinPath(folder, "filelist" + std::to_string(static_cast<int32_t>(tickMs)));
}

bool CResultList::Create(const std::string& path)
{
    std::lock_guard lock(mutex_);
    path_ = path;
    out_ = std::fopen(path.c_str(), "wbe");
    return out_ != nullptr;
}

bool CResultList::WriteUrl(const std::string& url)
{
    std::lock_guard lock(mutex_);
    if (!out_)
        return false;
    const std::string line = url + "\r\n";
    return std::fwrite(line.data(), 1, line.size(), out_) == line.size();
}

bool CResultList::ReopenForReading()
{
    std::lock_guard lock(mutex_);
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
    }
    in_ = std::fopen(path_.c_str(), "rbe");
    return in_ != nullptr;
}

bool CResultList::ReadLine(std::string& line)
{
    std::lock_guard lock(mutex_);
    if (!in_)
        return false;
    char buffer[4096];
    if (!std::fgets(buffer, sizeof buffer, in_))
        return false;
    line = buffer;
    return true;
}

void CResultList::Close()
{
    std::lock_guard lock(mutex_);
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
    }
    if (in_) {
        std::fclose(in_);
        in_ = nullptr;
    }
}

} // namespace lumora
