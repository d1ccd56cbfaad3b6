// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDescriptor.h"
#include "CHostCache.h"
#include "Clock.h"
#include "TempXdg.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <string>

using namespace lumora;
using namespace lumora::test;

namespace {

// Each call makes a new temporary folder, so files written by different tests never collide.
std::string WriteFile(const std::string& text)
{
    const std::string path = MakeTempFolder("hc") + "/cache";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The payload is the port little-endian, the address in the byte order inet_addr gives it, and
// then two 32-bit little-endian counts: 2 files and 0x40, that is 64 kilobytes. created becomes
// the host's lastSeen.
CDescriptor* Pong(const std::string& address, uint16_t port, int64_t created)
{
    std::string payload;
    payload.push_back(static_cast<char>(port & 0xFF));
    payload.push_back(static_cast<char>(port >> 8));
    const uint32_t a = ::inet_addr(address.c_str());
    payload.append(reinterpret_cast<const char*>(&a), 4);
    payload += std::string("\x02\x00\x00\x00\x40\x00\x00\x00", 8);
    const uint8_t guid[16] = {};
    const std::string bytes = MakeDescriptorBytes(guid, 0x01, 1, 0, payload);
    auto* d = new CDescriptor(nullptr, created);
    d->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    return d;
}

} // namespace

TEST(HostCache, LoadSkipsDuplicatesAndMalformedLinesAndSaveReversesTheOrder)
{
    ManualClock clock;
    CHostCache cache(clock);
    // Lines in order: a valid entry, garbage, a duplicate of the first with other counts, a valid
    // line ending in a bare line feed, an unparsable address, and a line with only three fields.
    // The garbage, the duplicate and the three-field line are dropped.
    const std::string path = WriteFile("1.2.3.4:6346,1,2,100\r\n"
                                       "garbage\r\n"
                                       "1.2.3.4:6346,9,9,9\r\n"
                                       "5.6.7.8:6347,3,4,200\n"
                                       "not-an-address:1,0,0,0\r\n"
                                       "9.9.9.9:6346,1,2\r\n");
    ASSERT_TRUE(cache.Load(path));
    ASSERT_EQ(cache.Count(), 3);
    EXPECT_EQ(cache.FindById(0)->AddressText(), "1.2.3.4");
    EXPECT_EQ(cache.FindById(0)->files, 1u);
    EXPECT_EQ(cache.FindById(1)->port, 6347);
    // Unlike the three-field line, the line with an unparsable address is kept, with every address
    // bit set.
    EXPECT_EQ(cache.FindById(2)->address, 0xFFFFFFFFu) << "a bad address is kept as 255.255.255.255";
    EXPECT_EQ(cache.FindById(3), nullptr);
    ASSERT_TRUE(cache.Save(path));
    // Save writes the most recently loaded entry first and ends every line with CRLF, even the one
    // read with a bare line feed.
    EXPECT_EQ(ReadFileBytes(path), "255.255.255.255:1,0,0,0\r\n5.6.7.8:6347,3,4,200\r\n1.2.3.4:6346,1,2,100\r\n");
    EXPECT_TRUE(cache.Load(path)) << "loading again adds nothing known";
    EXPECT_EQ(cache.Count(), 3);
}

TEST(HostCache, MissingAndEmptyFiles)
{
    ManualClock clock;
    CHostCache cache(clock);
    // Load reports false for a missing file but true for an empty one.
    EXPECT_FALSE(cache.Load(MakeTempFolder("hc") + "/none"));
    EXPECT_TRUE(cache.Load(WriteFile("")));
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_FALSE(cache.Save("/nonexistent-folder/cache"));

    // No file there but a FIFO: the save neither waits for a reader nor
    // replaces it, and leaves no temporary file behind.
    const std::string folder = MakeTempFolder("hc");
    const std::string fifo = folder + "/cache";
    // A named pipe sits at the target path; opening it for writing would block until a reader
    // appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(cache.Save(fifo));
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Only one entry, the FIFO itself, may remain in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(HostCache, PongsAddRefreshAndRecycle)
{
    ManualClock clock(1000, 1700000000);
    CHostCache cache(clock);
    cache.AddFromPong(Pong("198.51.100.1", 6346, 1700000000));
    // A second pong for the same address and port, 100 s later, only moves lastSeen forward and
    // updates the counts.
    cache.AddFromPong(Pong("198.51.100.1", 6346, 1700000100));
    ASSERT_EQ(cache.Count(), 1) << "a known host is refreshed, not copied";
    EXPECT_EQ(cache.FindById(0)->lastSeen, 1700000100u);
    EXPECT_EQ(cache.FindById(0)->kilobytes, 64u);

    std::string lines;
    // 1600 distinct addresses, 250 per third octet, all last seen at the clock's starting time.
    for (int i = 0; i < 1600; ++i)
        lines += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":6346,0,0,1700000000\r\n";
    ASSERT_TRUE(cache.Load(WriteFile(lines)));
    ASSERT_EQ(cache.Count(), 1601) << "a file longer than the cache loads completely";

    clock.SetNow(1700000200);
    // With the cache past its limit, this new host is not added, because no entry is yet a day
    // old.
    cache.AddFromPong(Pong("198.51.100.9", 6346, 1700000200));
    EXPECT_EQ(cache.Count(), 1601);
    EXPECT_EQ(cache.Find(::inet_addr("198.51.100.9"), 6346), nullptr) << "nothing is a day old yet";

    // One day plus 50 s after the loaded entries' lastSeen makes all of them a day old.
    clock.SetNow(1700000000 + 86400 + 50);
    cache.AddFromPong(Pong("198.51.100.9", 6346, 1700086500));
    const CHostEntry* recycled = cache.Find(::inet_addr("198.51.100.9"), 6346);
    ASSERT_NE(recycled, nullptr);
    // Id 1600 is the last of the 1600 loaded hosts, which follow the pong host at id 0.
    EXPECT_EQ(recycled->id, 1600) << "the most recently added day-old entry is overwritten in place";
    EXPECT_EQ(cache.Count(), 1601);
}

TEST(HostCache, ShortPongTeachesNothing)
{
    ManualClock clock;
    CHostCache cache(clock);
    const uint8_t guid[16] = {};
    // Thirteen bytes is one short of the 14 that the port, the address and the two counts need, so
    // the pong adds nothing.
    const std::string bytes = MakeDescriptorBytes(guid, 0x01, 1, 0, std::string(13, '\x01'));
    auto* d = new CDescriptor(nullptr, 0);
    d->SetFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + 23);
    cache.AddFromPong(d);
    EXPECT_EQ(cache.Count(), 0);
}
