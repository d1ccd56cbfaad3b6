// SPDX-License-Identifier: GPL-3.0-or-later
#include "CRingBuffer.h"

#include <gtest/gtest.h>

#include <string>

using lumora::CRingBuffer;

namespace {

// Produces n bytes cycling a to z, so that any byte out of place or lost at the wrap breaks the
// comparison.
std::string Pattern(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

} // namespace

TEST(RingBuffer, WriteAndReadAcrossTheEnd)
{
    // SetPositions moves both positions to `start`; from the later starts the 300 bytes run past
    // the end of the ring and continue at its beginning.
    for (int start : {0, 1, 8000, 8191}) {
        CRingBuffer ring;
        ring.SetPositions(start);
        const std::string data = Pattern(300);
        EXPECT_EQ(ring.Write(data.data(), 300), 300);
        EXPECT_EQ(ring.UsedSpace(), 300);
        std::string out(300, '\0');
        // Asking for 1000 bytes returns only the 300 that are stored.
        EXPECT_EQ(ring.Read(out.data(), 1000), 300) << start;
        EXPECT_EQ(out, data) << start;
        EXPECT_EQ(ring.UsedSpace(), 0);
    }
}

TEST(RingBuffer, FullIsTellableFromEmpty)
{
    CRingBuffer ring;
    ring.SetPositions(4000);
    const std::string data = Pattern(CRingBuffer::kSize + 10);
    // Only kSize of the kSize + 10 bytes are taken. The full ring then reports kSize used and none
    // free, and after one byte is read it reports exactly one byte free.
    EXPECT_EQ(ring.Write(data.data(), static_cast<int>(data.size())), CRingBuffer::kSize);
    EXPECT_EQ(ring.UsedSpace(), CRingBuffer::kSize);
    EXPECT_EQ(ring.FreeSpace(), 0);
    EXPECT_EQ(ring.Write("x", 1), 0);
    char c = 0;
    EXPECT_EQ(ring.Read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(ring.FreeSpace(), 1);
}

TEST(RingBuffer, ReadUntilTakesOneLineAcrossTheEnd)
{
    CRingBuffer ring;
    ring.SetPositions(8190);
    ring.Write("abcd\nef", 7);
    char line[16] = {};
    // The line wraps, since it starts at 8190. It comes back with its delimiter included: 5 bytes.
    EXPECT_EQ(ring.ReadUntil(line, 16, '\n'), 5);
    EXPECT_EQ(std::string(line, 5), "abcd\n");
    EXPECT_EQ(ring.ReadUntil(line, 16, '\n'), 0);
    EXPECT_EQ(ring.UsedSpace(), 2); // an incomplete line stays
}

TEST(RingBuffer, ReadUntilLimitAndFullBufferWithoutDelimiter)
{
    CRingBuffer ring;
    ring.Write("abcdef\n", 7);
    char line[8] = {};
    // The whole line is 7 bytes with its LF, which is more than the limit of 3. ReadUntil returns
    // 0 and consumes nothing.
    EXPECT_EQ(ring.ReadUntil(line, 3, '\n'), 0) << "the delimiter lies beyond the limit";
    EXPECT_EQ(ring.UsedSpace(), 7);

    CRingBuffer full;
    const std::string data = Pattern(CRingBuffer::kSize);
    full.Write(data.data(), CRingBuffer::kSize);
    std::string out(CRingBuffer::kSize, '\0');
    EXPECT_EQ(full.ReadUntil(out.data(), CRingBuffer::kSize, '\n'), 0);
    EXPECT_EQ(full.UsedSpace(), 0) << "a full buffer without LF is emptied";
}

TEST(RingBuffer, PutBackReturnsUnsentBytes)
{
    CRingBuffer ring;
    ring.SetPositions(8180);
    const std::string data = Pattern(CRingBuffer::kSize);
    ring.Write(data.data(), CRingBuffer::kSize);
    std::string out(100, '\0');
    ring.Read(out.data(), 100);
    // The 100 bytes just read go back in front of the remaining data, in their order. The ring is
    // full again and the whole pattern reads back unchanged.
    ring.PutBack(100);
    EXPECT_EQ(ring.UsedSpace(), CRingBuffer::kSize) << "putting back into a buffer that was full makes it full";
    std::string again(CRingBuffer::kSize, '\0');
    ring.Read(again.data(), CRingBuffer::kSize);
    EXPECT_EQ(again, data);
}
