// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CRandomGenerator.h"
#include "TestFiles.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace lumora::test {

// Settings-file bytes spelled out field by field.
class Bytes {
public:
    Bytes& U8(uint8_t v);
    Bytes& U32(uint32_t v);
    Bytes& Str(const std::string& s); // 32-bit length, then the bytes
    Bytes& Raw(const std::string& s);
    const std::string& Data() const { return data_; }

private:
    std::string data_;
};

void TouchFile(const std::string& path);
std::vector<std::string> FolderContents(const std::string& folder);

// Hands out scripted values and records the seeds it was given.
class ScriptedRandom : public CRandomGenerator {
public:
    void Seed(uint32_t seed) override;
    int Next() override;

    std::deque<int> values;
    std::vector<uint32_t> seeds;
};

} // namespace lumora::test
