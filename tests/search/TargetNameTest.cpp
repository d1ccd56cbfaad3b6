// SPDX-License-Identifier: GPL-3.0-or-later
#include "TargetName.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

struct NameCase {
    const char* what;
    std::string remote;
    std::string expected;
};

// Each NameCase feeds IsOneHarmlessFileName; `what` labels the failing case in every message.
class SafeName : public ::testing::TestWithParam<NameCase> {};

// Beyond the expected text, every result must form one path component: no slash, no NUL, no
// control byte or DEL, and never empty, "." or "..".
TEST_P(SafeName, IsOneHarmlessFileName)
{
    const NameCase& c = GetParam();
    const std::string safe = MakeSafeFileName(c.remote);
    EXPECT_EQ(safe, c.expected) << c.what;
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_EQ(safe.find('\0'), std::string::npos);
    for (unsigned char ch : safe)
        EXPECT_FALSE(ch < 0x20 || ch == 0x7F) << c.what;
    EXPECT_FALSE(safe.empty() || safe == "." || safe == "..");
}

// Slash, backslash, tab, CR, LF, 0x01 and 0x7F each become one "_" while dots stay, so
// "../../.bashrc" gives ".._.._.bashrc". A name that would be empty, "." or ".." becomes
// "download".
INSTANTIATE_TEST_SUITE_P(
    Hostile, SafeName,
    ::testing::Values(NameCase{"ordinary", "sunset beach.jpg", "sunset beach.jpg"},
                      NameCase{"UTF-8 kept", "\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png"},
                      NameCase{"empty", "", "download"},
                      NameCase{"dot", ".", "download"},
                      NameCase{"dot dot", "..", "download"},
                      NameCase{"traversal", "../../.bashrc", ".._.._.bashrc"},
                      NameCase{"backslash", "..\\..\\x.jpg", ".._.._x.jpg"},
                      NameCase{"control bytes", "a\tb\x01\x7f.jpg", "a_b__.jpg"},
                      NameCase{"line breaks", "a\r\nb.jpg", "a__b.jpg"}));

TEST(SafeName, LongNameKeepsItsExtensionAndWholeCharacters)
{
    std::string remote;
    for (int i = 0; i < 200; ++i)
        remote += "\xc3\xa9"; // 400 bytes of two-byte characters
    remote += ".jpeg";
    // The 405-byte name is cut to at most 100 bytes; ".jpeg" must survive and the stem may end
    // only after a whole two-byte character.
    const std::string safe = MakeSafeFileName(remote, 100);
    ASSERT_LE(safe.size(), 100u);
    EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
    // No cut character: the stem is whole two-byte pairs.
    EXPECT_EQ((safe.size() - 5) % 2, 0u);
    // 0xa9 is the second byte of each pair, so the stem ends on a complete character.
    EXPECT_EQ(static_cast<unsigned char>(safe[safe.size() - 6]), 0xa9);
}

TEST(TargetPath, NumberPrefixAndFolder)
{
    EXPECT_EQ(BuildTargetPath("/dl", 7, "my cat.jpg"), "/dl/7_my cat.jpg");
    EXPECT_EQ(BuildTargetPath("/dl/", 12, ".."), "/dl/12_download");
    // substr(4) drops "/dl/"; the 400-byte stem is cut so that "123456_", the stem and ".gif" fill
    // exactly kMaxFileNameBytes.
    const std::string longPath = BuildTargetPath("/dl", 123456, std::string(400, 'x') + ".gif");
    const std::string component = longPath.substr(4);
    EXPECT_EQ(component.size(), kMaxFileNameBytes);
    EXPECT_EQ(component.substr(0, 7), "123456_");
    EXPECT_EQ(component.substr(component.size() - 4), ".gif");
}

} // namespace
} // namespace lumora
