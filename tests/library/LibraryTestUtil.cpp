// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibraryTestUtil.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumora::test {

// Appends one byte and, like U32, Str and Raw, returns *this, so a whole settings file can be
// built in one chained expression and taken with Data().
Bytes& Bytes::U8(uint8_t v)
{
    data_.push_back(static_cast<char>(v));
    return *this;
}

Bytes& Bytes::U32(uint32_t v)
{
    // Low byte first: U32(3) appends 03 00 00 00, and U32(1024) appends 00 04 00 00.
    for (int i = 0; i < 4; ++i)
        data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
}

Bytes& Bytes::Str(const std::string& s)
{
    // The prefix counts the bytes of s, so Str("") appends only four zero bytes.
    U32(static_cast<uint32_t>(s.size()));
    data_ += s;
    return *this;
}

Bytes& Bytes::Raw(const std::string& s)
{
    data_ += s;
    return *this;
}

void TouchFile(const std::string& path) { WriteFile(path, "x"); }

std::vector<std::string> FolderContents(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so sorting makes the names comparable across runs.
    std::sort(names.begin(), names.end());
    return names;
}

// Seeds are kept in call order for a test to check afterwards.
void ScriptedRandom::Seed(uint32_t seed) { seeds.push_back(seed); }

int ScriptedRandom::Next()
{
    // Once the scripted values run out, Next keeps returning 0 instead of failing.
    if (values.empty())
        return 0;
    const int v = values.front();
    values.pop_front();
    return v;
}

} // namespace lumora::test
