// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ggep.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace lumora;

namespace {

// Wraps ParseGgep so cases can pass a std::string; the extensions come back by value, and the
// success flag and the count of bytes consumed are written only when the caller passes somewhere
// to put them.
std::vector<GgepExtension> Parse(const std::string& block, bool* ok = nullptr, size_t* used = nullptr)
{
    std::vector<GgepExtension> out;
    const bool parsed = ParseGgep(reinterpret_cast<const uint8_t*>(block.data()), block.size(), out, used);
    if (ok)
        *ok = parsed;
    return out;
}

} // namespace

TEST(Ggep, LengthsOfOneTwoAndThreeBytesRoundTrip)
{
    // Each length byte holds six bits, so these sizes straddle the points where the encoded length
    // grows: up to 63 fits one byte, up to 4095 two, and 70000 needs three.
    for (size_t length : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(4095), size_t(4096), size_t(70000)}) {
        const std::string data(length, 'd');
        const std::string block = BuildGgep({{"SCP", std::string(1, '\0')}, {"IPP", data}});
        bool ok = false;
        size_t used = 0;
        // Bytes after the block must not be consumed, so used has to stop exactly at the block's
        // end.
        const auto out = Parse(block + "trailing", &ok, &used);
        ASSERT_TRUE(ok) << length;
        EXPECT_EQ(used, block.size()) << length;
        ASSERT_EQ(out.size(), 2u) << length;
        EXPECT_EQ(out[0].id, "SCP");
        EXPECT_EQ(out[1].id, "IPP");
        EXPECT_EQ(out[1].data.size(), length);
    }
}

TEST(Ggep, CobsAndDeflatedDataAreDecoded)
{
    // COBS of "a\0b": 02 'a' 02 'b'. Flags: last, COBS, ID length 1.
    bool ok = false;
    auto out = Parse(std::string("\xC3\xC1" "X" "\x44" "\x02" "a" "\x02" "b", 8), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, std::string("a\0b", 3));

    const std::string plain(300, 'z');
    const std::string packed = test::Deflate(plain);
    // The packed size must fit the single length byte written below, whose low six bits hold it.
    ASSERT_LT(packed.size(), 64u);
    std::string block = "\xC3";
    // Flag byte: 0x80 marks the last extension, 0x20 says the data is deflated, and the low bits
    // give an ID length of 3.
    block += char(0x80 | 0x20 | 3);
    block += "IPP";
    // 0x40 marks the final length byte, so a payload under 64 bytes needs only this one.
    block += char(0x40 | packed.size());
    block += packed;
    out = Parse(block, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, plain);
}

TEST(Ggep, MalformedBlocksAreRefused)
{
    // Zeros compress to a small block that would inflate to one byte more than kMaxGgepData, so
    // the parser has to refuse it instead of inflating it in full.
    const std::string bomb = test::Deflate(std::string(kMaxGgepData + 1, '\0'));
    std::string bombBlock = "\xC3";
    bombBlock += char(0x80 | 0x20 | 1);
    bombBlock += "B";
    // The compressed size is split six bits at a time: a first length byte with the continuation
    // mark 0x80, then a final one marked 0x40.
    bombBlock += char(0x80 | (bomb.size() >> 6));
    bombBlock += char(0x40 | (bomb.size() & 0x3F));
    bombBlock += bomb;
    struct Case {
        const char* what;
        std::string block;
    };
    const Case cases[] = {
        {"no magic", std::string("\x80\x01X\x40", 4)},
        {"empty", ""},
        {"magic alone", "\xC3"},
        {"ID length 0", std::string("\xC3\x80\x40", 3)},
        {"reserved bit", std::string("\xC3\x91X\x40", 4)},
        {"ID past the end", std::string("\xC3\x85XY", 4)},
        {"length byte without a mark", std::string("\xC3\x81X\x05", 4)},
        {"four length bytes", std::string("\xC3\x81X\x81\x81\x81\x41", 7)},
        {"data past the end", std::string("\xC3\x81X\x45" "ab", 6)},
        {"no last extension", std::string("\xC3\x01X\x40", 4)},
        {"COBS code past the end", std::string("\xC3\xC1X\x42\x05" "a", 6)},
        {"COBS zero code", std::string("\xC3\xC1X\x41\x00", 5)},
        {"corrupt deflate", std::string("\xC3\xA1X\x43" "abc", 7)},
        {"inflates past the bound", bombBlock},
    };
    for (const Case& c : cases) {
        bool ok = true;
        Parse(c.block, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    // Every cut of a good block is refused without reading past it.
    const std::string good = BuildGgep({{"SCP", "x"}, {"IPP", std::string(100, 'i')}});
    // n stops one short of the full size, so every proper prefix, the empty one included, is
    // tried.
    for (size_t n = 0; n < good.size(); ++n) {
        bool ok = true;
        const std::string cut = good.substr(0, n);
        Parse(cut, &ok);
        EXPECT_FALSE(ok) << n;
    }
}

TEST(Ggep, IppHostsAreSixBytesEach)
{
    PackedHost a{::inet_addr("198.51.100.7"), 6346};
    PackedHost b{::inet_addr("203.0.113.9"), 65535};
    // Three spare bytes cannot make a six-byte host, so ParseIpp must ignore them.
    const std::string data = PackIpp({a, b}) + "xyz"; // a partial host
    const auto hosts = ParseIpp(data);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].address, a.address);
    EXPECT_EQ(hosts[0].port, 6346);
    EXPECT_EQ(hosts[1].port, 65535);
    // Port bytes are little-endian on the wire.
    EXPECT_EQ(uint8_t(data[4]), 0xCA);
    EXPECT_EQ(uint8_t(data[5]), 0x18);
    // The second argument caps how many hosts come back: 100 are packed, only 64 are read.
    EXPECT_EQ(ParseIpp(PackIpp(std::vector<PackedHost>(100, a)), 64).size(), 64u);
}
