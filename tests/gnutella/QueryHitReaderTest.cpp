// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDescriptor.h"
#include "CQueryHitReader.h"
#include "TestPeers.h"
#include "TestRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumora;
using namespace lumora::test;

namespace {

struct Result {
    uint32_t index;
    uint32_t size;
    std::string name;
};

// A hit descriptor holding `payload`; the caller releases it.
CDescriptor* MakeHit(const std::string& payload)
{
    const uint8_t guid[16] = {};
    const std::string bytes = MakeDescriptorBytes(guid, 0x81, 3, 1, payload);
    auto* hit = new CDescriptor(nullptr, 0);
    hit->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                      reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    return hit;
}

std::vector<Result> ReadAll(CQueryHitReader& reader)
{
    std::vector<Result> out;
    if (!reader.HasResult())
        return out;
    do {
        out.push_back({reader.GetFileIndex(), reader.GetFileSize(), reader.GetFileName()});
    } while (reader.Next());
    return out;
}

const Result kBeach{9, 667, "sunset_beach.jpg"};
const Result kLake{8, 861, "sunset over lake.jpg"};
const Result kCafe{6, 503, "caf\xC3\xA9_sunset.jpg"};

} // namespace

TEST(QueryHitReader, RecordedHits)
{
    struct Case {
        const char* file;
        std::vector<Result> results;
    } cases[] = {
        {"queryhit-1.hex", {kBeach, kLake, kCafe}},
        {"queryhit-2.hex", {kBeach, kLake, kCafe, {2, 433, "forest_trail.jpg"}}},
        {"queryhit-3.hex",
         {kBeach, kLake, kCafe, {5, 534, "red_sunset.png"}, {1, 516, "desert_sunset.jpeg"}}},
    };
    for (const Case& c : cases) {
        CDescriptor* hit = MakeHit(ReadHexFixture(c.file));
        CQueryHitReader reader(hit);
        hit->Release(); // the reader keeps its own reference
        EXPECT_EQ(reader.GetHostAddress(), "127.0.0.1");
        EXPECT_EQ(reader.GetHostPort(), 6346);
        const std::vector<Result> got = ReadAll(reader);
        ASSERT_EQ(got.size(), c.results.size()) << c.file;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].index, c.results[i].index) << c.file << " #" << i;
            EXPECT_EQ(got[i].size, c.results[i].size) << c.file << " #" << i;
            EXPECT_EQ(got[i].name, c.results[i].name) << c.file << " #" << i;
        }
        reader.First();
        EXPECT_EQ(reader.GetUrl(), "http://127.0.0.1:6346/get/9/sunset_beach.jpg");
        reader.Next();
        EXPECT_EQ(reader.GetUrl(), "http://127.0.0.1:6346/get/8/sunset over lake.jpg") << "names are not escaped";
    }
}

TEST(QueryHitReader, PlainExtensionBlocksAndLargeIndexes)
{
    std::string p = std::string("\x02", 1) + std::string("\x50\x00", 2) + std::string("\x0A\x00\x00\x01", 4) +
                    std::string(4, '\0');
    p += std::string("\x00\x00\x00\x80", 4) + std::string("\x10\x00\x00\x00", 4) + "a b.jpg" + std::string(1, '\0');
    p += std::string(1, '\0'); // an extension block of a single NUL
    p += std::string("\x07\x00\x00\x00", 4) + std::string("\x20\x00\x00\x00", 4) + "c.gif" + std::string(1, '\0');
    p += "plain text item" + std::string("\x1C", 1) + std::string(1, '\0');
    CDescriptor* hit = MakeHit(p);
    CQueryHitReader reader(hit);
    hit->Release();
    EXPECT_EQ(reader.GetUrl(), "http://10.0.0.1:80/get/-2147483648/a b.jpg");
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.GetFileName(), "c.gif");
    EXPECT_EQ(reader.GetFileSize(), 32u);
    EXPECT_FALSE(reader.Next());
}

TEST(QueryHitReader, HitsWithoutResults)
{
    for (const std::string& payload : {std::string(), std::string(20, '\0'), std::string("\x03\xCA\x18", 3)}) {
        CDescriptor* hit = MakeHit(payload);
        CQueryHitReader reader(hit);
        hit->Release();
        EXPECT_FALSE(reader.HasResult());
        EXPECT_FALSE(reader.First());
        EXPECT_FALSE(reader.Next());
        EXPECT_EQ(reader.GetFileName(), "");
    }
}

// A count that promises more than the payload holds, and every truncation
// of a recorded hit, never reads past the payload.
TEST(QueryHitReader, TruncatedHitsStayInsideThePayload)
{
    const std::string full = ReadHexFixture("queryhit-3.hex");
    for (size_t length = 0; length <= full.size(); ++length) {
        std::string p = full.substr(0, length);
        if (!p.empty())
            p[0] = '\xFF';
        CDescriptor* hit = MakeHit(p);
        CQueryHitReader reader(hit);
        hit->Release();
        const std::vector<Result> got = ReadAll(reader);
        EXPECT_LE(got.size(), 255u) << length;
        reader.GetUrl();
    }
}
