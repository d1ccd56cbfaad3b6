// SPDX-License-Identifier: GPL-3.0-or-later
#include "ContentHash.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// Known SHA-1 values, in memory and from a file read in several pieces.
TEST(ContentHash, Sha1UrnsOfBytesAndFiles)
{
    std::string large(200000, '\0'); // a few 64 KiB reads and a short last one
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    struct Case {
        const char* what;
        std::string bytes;
        std::string urn;
    };
    const Case cases[] = {
        {"nothing", "", "urn:sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"},
        {"abc", "abc", "urn:sha1:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5"},
        {"200000 bytes", large, "urn:sha1:2FDH2QXAXF4IADB4JEM5HQ24ZB7TRJHY"},
    };
    const std::string folder = test::MakeTempFolder("hash");
    for (const Case& c : cases) {
        EXPECT_EQ(Sha1Urn(c.bytes.data(), c.bytes.size()), c.urn) << c.what;
        const std::string path = folder + "/picture.jpg";
        test::WriteFile(path, c.bytes);
        EXPECT_EQ(Sha1UrnOfFile(path), c.urn) << c.what;
    }
    EXPECT_EQ(Sha1UrnOfFile(folder + "/missing.jpg"), "");
}

} // namespace
} // namespace lumora
