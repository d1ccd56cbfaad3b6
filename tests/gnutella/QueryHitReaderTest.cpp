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
    // The descriptor starts with a reference that the caller must Release. The tests release it as
    // soon as a reader has been built on it.
    auto* hit = new CDescriptor(nullptr, 0);
    hit->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                      reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    return hit;
}

// Collects every result by reading the current one and then advancing until Next returns false.
// Checking HasResult first makes a hit with no results give an empty vector instead of reading a
// result that does not exist.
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

// These three results open every recorded fixture, in this order. The cafe name holds non-ASCII
// bytes that must come back exactly as stored.
const Result kBeach{9, 667, "sunset_beach.jpg"};
const Result kLake{8, 861, "sunset over lake.jpg"};
const Result kCafe{6, 503, "caf\xC3\xA9_sunset.jpg"};

} // namespace

// Each recorded fixture must yield its listed results in order, with the sender's address and port
// taken from the hit.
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
        // ReadAll has left the reader on the last result, so First rewinds before the URLs are
        // checked. Each URL is built from host, port, index and the raw name, which is why the
        // space in the second name stays as it is.
        reader.First();
        EXPECT_EQ(reader.GetUrl(), "http://127.0.0.1:6346/get/9/sunset_beach.jpg");
        reader.Next();
        EXPECT_EQ(reader.GetUrl(), "http://127.0.0.1:6346/get/8/sunset over lake.jpg") << "names are not escaped";
    }
}

// The recorded servent names every result's content by its SHA-1; the same
// picture under another name carries the same URN.
TEST(QueryHitReader, Sha1UrnsOfRecordedHits)
{
    const std::string beach = "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV";
    const std::string lake = "urn:sha1:GFECG4UZSJYW2LRLULOTV3PCU5M4BXAG";
    const std::string cafe = "urn:sha1:LRR7SJSAGYHIV4HDHWFWB3ARPRNTPJIV";
    struct Case {
        const char* file;
        std::vector<std::string> urns;
    } cases[] = {
        {"queryhit-1.hex", {beach, lake, cafe}},
        {"queryhit-2.hex", {beach, lake, cafe, "urn:sha1:VZR5C7LP24Z6UHKY7PUOZ6MTIADVHJFS"}},
        {"queryhit-3.hex",
         {beach, lake, cafe, "urn:sha1:OKOSQ643CPDTUBJ7DKX74JZWMQNSP5KM", "urn:sha1:LIHAC2FELNW6TPDNM4Q5EKYMEWNHRI4G"}},
    };
    for (const Case& c : cases) {
        CDescriptor* hit = MakeHit(ReadHexFixture(c.file));
        CQueryHitReader reader(hit);
        hit->Release();
        std::vector<std::string> urns;
        // No HasResult check is needed here, because every fixture has at least one result.
        do {
            urns.push_back(reader.GetSha1Urn());
        } while (reader.Next());
        EXPECT_EQ(urns, c.urns) << c.file;
    }
}

// Extension blocks as other servents write them: the URN after a GGEP block,
// in lower case, none at all, or one that is not a SHA-1 in base32.
TEST(QueryHitReader, Sha1UrnInOtherBlocks)
{
    // A GGEP block placed ahead of the URN, which the reader must step over to reach the URN item.
    const std::string ggep = std::string("\xC3\x82" "CT" "\x44", 5) + std::string("\x35\x40\x22\x6B", 4);
    // The URN is always reported as lower-case "urn:sha1:" followed by 32 upper-case base32
    // characters. A 31-character hash, a '1' (outside the base32 alphabet) or another hash type
    // gives an empty string instead.
    struct Case {
        const char* name;
        std::string block;
        std::string urn;
    } cases[] = {
        {"after GGEP", ggep + "\x1C" "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV", "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV"},
        {"lower case", "URN:SHA1:fgjoxscjosxgp3nuzpb4gxiqcjpobpvv", "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV"},
        {"second item", "plain text\x1Curn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV", "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV"},
        {"none", "", ""},
        {"too short", "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPV", ""},
        {"not base32", "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPV1", ""},
        {"other hash", "urn:bitprint:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV", ""},
    };
    for (const Case& c : cases) {
        // The header's count byte is 2. Each result is then an index, a size, a NUL-terminated
        // name and an extension block ended by a NUL.
        std::string p = std::string("\x02", 1) + std::string("\x50\x00", 2) + std::string("\x0A\x00\x00\x01", 4) +
                        std::string(4, '\0');
        p += std::string("\x01\x00\x00\x00", 4) + std::string("\x10\x00\x00\x00", 4) + "a.jpg" + std::string(1, '\0');
        p += c.block + std::string(1, '\0');
        p += std::string("\x02\x00\x00\x00", 4) + std::string("\x20\x00\x00\x00", 4) + "b.jpg" + std::string(1, '\0');
        // This NUL is the empty extension block of the second result.
        p += std::string(1, '\0');
        CDescriptor* hit = MakeHit(p);
        CQueryHitReader reader(hit);
        hit->Release();
        EXPECT_EQ(reader.GetSha1Urn(), c.urn) << c.name;
        ASSERT_TRUE(reader.Next()) << c.name;
        EXPECT_EQ(reader.GetFileName(), "b.jpg") << c.name;
        // The second result has no URN of its own, so the first result's URN must not carry over
        // to it.
        EXPECT_EQ(reader.GetSha1Urn(), "") << c.name;
    }
}

TEST(QueryHitReader, PlainExtensionBlocksAndLargeIndexes)
{
    std::string p = std::string("\x02", 1) + std::string("\x50\x00", 2) + std::string("\x0A\x00\x00\x01", 4) +
                    std::string(4, '\0');
    // Stored little-endian, this index is 0x80000000. The URL below shows it as -2147483648, so
    // the index is printed as a signed value.
    p += std::string("\x00\x00\x00\x80", 4) + std::string("\x10\x00\x00\x00", 4) + "a b.jpg" + std::string(1, '\0');
    p += std::string(1, '\0'); // an extension block of a single NUL
    p += std::string("\x07\x00\x00\x00", 4) + std::string("\x20\x00\x00\x00", 4) + "c.gif" + std::string(1, '\0');
    // An item that is only plain text, then a separator and the block's closing NUL. Without a
    // URN, the reader must still end the list after this result.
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
    // An empty payload, twenty zero bytes (a count of zero), and a count of three with too few
    // bytes after it. None of these may produce a result.
    for (const std::string& payload : {std::string(), std::string(20, '\0'), std::string("\x03\xCA\x18", 3)}) {
        CDescriptor* hit = MakeHit(payload);
        CQueryHitReader reader(hit);
        hit->Release();
        EXPECT_FALSE(reader.HasResult());
        EXPECT_FALSE(reader.First());
        EXPECT_FALSE(reader.Next());
        // With no current result, the name comes back empty.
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
        // Setting the count byte to 255 makes every prefix promise more results than it holds.
        if (!p.empty())
            p[0] = '\xFF';
        CDescriptor* hit = MakeHit(p);
        CQueryHitReader reader(hit);
        hit->Release();
        const std::vector<Result> got = ReadAll(reader);
        // The count is a single byte, so no truncation can yield more than 255 results.
        EXPECT_LE(got.size(), 255u) << length;
        // The URL is asked for after reading ends, with the reader on its last result or on none.
        // This too must stay inside the payload.
        reader.GetUrl();
    }
}
