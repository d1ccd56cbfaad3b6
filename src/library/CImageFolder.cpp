// SPDX-License-Identifier: GPL-3.0-or-later
#include "CImageFolder.h"

#include "CSettingsStream.h"

CImageFolder::CImageFolder(const std::string& folderPath, bool isEnabled)
    : enabled(isEnabled), path(folderPath)
{
}

CImageFolder::~CImageFolder()
{
    // Each step moves the following record's link into `next`; the record it replaces is destroyed
    // with an empty `next`, so no destructor recurses.
    while (next)
        next = std::move(next->next);
}

void CImageFolder::SetPath(const std::string& text)
{
    if (!text.empty())
        path = text;
}

void CImageFolder::SetKeywords(const std::string& text) { keywords = text; }

bool CImageFolder::Write(CSettingsStream& stream) const
{
    // All three writes are attempted even after one fails; the stream also keeps a failure flag.
    const bool a = stream.WriteBool(enabled);
    const bool b = stream.WriteString(keywords);
    const bool c = stream.WriteString(path);
    return a && b && c;
}

void CImageFolder::Read(CSettingsStream& stream)
{
    // Failures are not checked here: a short read leaves `enabled` unchanged, and the empty string
    // it returns leaves the path unchanged.
    stream.ReadBool(enabled);
    SetKeywords(stream.ReadString());
    SetPath(stream.ReadString());
}
