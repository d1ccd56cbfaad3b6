// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of the Gnutella client's parsers and the memory of a connection.
//   gnutella_bench [seconds-per-measure]
#include "CDescriptor.h"
#include "CGnutellaHandler.h"
#include "CGnutellaNode.h"
#include "CPeerConnection.h"
#include "CQueryHitReader.h"
#include "Clock.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace lumora;

namespace {

// Process CPU time, so throughput is given per CPU second rather than per wall second.
double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Little-endian, as Gnutella lengths are: 300 appends 2C 01 00 00.
void PutLe32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

// Builds a 23-byte header: a 16-byte GUID of the seed byte repeated, the type, TTL 3, hops 1 and
// the payload length. The payload follows.
std::string Descriptor(uint8_t type, const std::string& payload, uint8_t seed)
{
    std::string s(16, static_cast<char>(seed));
    s.push_back(static_cast<char>(type));
    s.push_back(3);
    s.push_back(1);
    PutLe32(s, static_cast<uint32_t>(payload.size()));
    return s + payload;
}

// A hit of `results` results laid out as real servents send them: a urn
// text item, a separator and a GGEP block per result.
std::string HitPayload(int results)
{
    std::string p;
    // The result count takes one byte, so results must stay within 0 to 255.
    p.push_back(static_cast<char>(results));
    p += std::string("\xCA\x18\x7F\x00\x00\x01", 6);
    PutLe32(p, 100);
    for (int i = 0; i < results; ++i) {
        PutLe32(p, static_cast<uint32_t>(i + 1));
        PutLe32(p, 12345u + static_cast<uint32_t>(i));
        p += "sunset over the lake number " + std::to_string(i) + ".jpg";
        p.push_back('\0');
        p += "urn:sha1:FGJOXSCJOSXGP3NUZPB4GXIQCJPOBPVV";
        p.push_back('\x1C');
        p += std::string("\xC3\x02TT\x58", 5) + std::string(24, 'h') + std::string("\x82" "CT\x44\x35\x40\x22\x6B", 8);
        p.push_back('\0');
    }
    p += "LUMT" + std::string(2, '\0') + std::string(16, '\x11');
    return p;
}

std::string Pong(uint32_t i)
{
    std::string p = "\xCA\x18";
    const uint32_t address = htonl(0x0A000000u | (i % 1000));
    p.append(reinterpret_cast<const char*>(&address), 4);
    PutLe32(p, 3);
    PutLe32(p, 300);
    return p;
}

void DescriptorsPerSecond(double seconds)
{
    ManualClock clock;
    // ManualClock does not advance on its own, so no timed maintenance runs during the
    // measurement.
    CGnutellaNode node(clock);
    auto* c = new CPeerConnection(&node);
    c->SetRemote(::inet_addr("10.1.2.3"), 6346);
    node.AddConnection(c);
    c->SetHandler(new CGnutellaHandler(c, &node));
    c->Step();
    // One of each kind a neighbour sends, pings answered, pongs to the cache,
    // queries to the log, hits to the registry (bounded), pushes dropped.
    std::string stream;
    int kinds = 0;
    // 40 rounds of five kinds make 200 descriptors per pass. The seed gives each round its own
    // GUIDs.
    for (uint32_t i = 0; i < 40; ++i) {
        stream += Descriptor(PT_PING, "", static_cast<uint8_t>(i));
        stream += Descriptor(PT_PONG, Pong(i), static_cast<uint8_t>(i));
        stream += Descriptor(PT_QUERY, std::string("\x05\x00", 2) + "sunset beach jpg" + '\0', static_cast<uint8_t>(i));
        stream += Descriptor(PT_QUERYHIT, HitPayload(3), static_cast<uint8_t>(i));
        stream += Descriptor(PT_PUSH, std::string(26, 'p'), static_cast<uint8_t>(i));
        kinds += 5;
    }
    long long descriptors = 0;
    const double start = CpuSeconds();
    double now = start;
    while (now - start < seconds) {
        size_t done = 0;
        while (done < stream.size()) {
            // Deliver returns how many bytes it took, and at most 8192 are offered per call, so
            // the stream arrives in socket-sized pieces.
            done += static_cast<size_t>(
                c->Deliver(stream.data() + done, static_cast<int>(std::min<size_t>(stream.size() - done, 8192))));
            // A step takes at most one descriptor; stop when the rest is
            // only part of one.
            for (int idle = 0; idle < 2;) {
                const int before = c->ReceiveBuffer().UsedSpace();
                c->Step();
                c->SendBuffer().Clear();
                // Two steps in a row with no change to the receive buffer end the loop. Clearing
                // the send buffer keeps pong replies from piling up.
                idle = c->ReceiveBuffer().UsedSpace() == before ? idle + 1 : 0;
            }
        }
        descriptors += kinds;
        now = CpuSeconds();
    }
    // Every hit reaches the registry, kept or dropped: proof that all was parsed.
    const size_t hits = node.Registry().PendingHits() + node.Registry().DroppedHits();
    std::printf("descriptors through the handler: %.0f per CPU second (mixed ping/pong/query/hit/push, %zu bytes "
                "per round; %s)\n",
                double(descriptors) / (now - start), stream.size(),
                hits * 5 == size_t(descriptors) ? "all parsed" : "SOME LOST");
}

void HitResultsPerSecond(double seconds)
{
    const std::string payload = HitPayload(10);
    std::string header(16, '\x01');
    header.push_back(static_cast<char>(PT_QUERYHIT));
    header += std::string("\x03\x01", 2);
    PutLe32(header, static_cast<uint32_t>(payload.size()));
    // A descriptor holding a 10-result hit, built once and read over and over; Release at the end
    // gives it up.
    auto* hit = new CDescriptor(nullptr, 0);
    hit->SetFromBytes(reinterpret_cast<const uint8_t*>(header.data()),
                      reinterpret_cast<const uint8_t*>(payload.data()));
    long long results = 0;
    size_t sink = 0;
    const double start = CpuSeconds();
    double now = start;
    while (now - start < seconds) {
        for (int round = 0; round < 1000; ++round) {
            CQueryHitReader reader(hit);
            // The do-while reads the current result before calling Next, since the reader starts
            // on the first result.
            do {
                // sink keeps the reads from being optimised away; only sink % 10 is printed.
                sink += reader.GetFileName().size() + reader.GetFileSize() + reader.GetUrl().size();
                ++results;
            } while (reader.Next());
        }
        now = CpuSeconds();
    }
    hit->Release();
    std::printf("hit results read (name, size, URL): %.0f per CPU second (checksum %zu)\n",
                double(results) / (now - start), sink % 10);
}

size_t HeapInUse()
{
    // glibc figures: bytes in use in the arena plus bytes in mmapped blocks, so large buffers
    // count too.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void IdleConnectionMemory()
{
    ManualClock clock;
    CGnutellaNode node(clock);
    const int n = 500;
    // Two passes, plain then deflated. Each averages the heap growth over 500 connections, none of
    // which is added to the node.
    for (int compressed = 0; compressed < 2; ++compressed) {
        const size_t before = HeapInUse();
        std::vector<CPeerConnection*> all;
        for (int i = 0; i < n; ++i) {
            auto* c = new CPeerConnection(&node);
            c->SetHandler(new CGnutellaHandler(c, &node));
            c->Step();
            c->SendBuffer().Clear();
            if (compressed) {
                // A zlib stream takes its 32 KiB window once data arrives.
                c->StartInflate();
                std::string ping(23, '\0');
                z_stream z{};
                deflateInit(&z, Z_DEFAULT_COMPRESSION);
                char out[256];
                z.next_in = reinterpret_cast<Bytef*>(ping.data());
                z.avail_in = static_cast<uInt>(ping.size());
                z.next_out = reinterpret_cast<Bytef*>(out);
                z.avail_out = sizeof out;
                // A sync flush emits a complete block for the 23 zero bytes, so the connection's
                // inflater really receives data; 256 output bytes are ample.
                deflate(&z, Z_SYNC_FLUSH);
                c->Deliver(out, static_cast<int>(sizeof out - z.avail_out));
                deflateEnd(&z);
                c->Step();
            }
            all.push_back(c);
        }
        const size_t after = HeapInUse();
        std::printf("memory of one idle %s connection: %.0f bytes (sizeof CPeerConnection %zu)\n",
                    compressed ? "deflated" : "plain", double(after - before) / n, sizeof(CPeerConnection));
        for (CPeerConnection* c : all)
            delete c;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to 2 CPU seconds per measure.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    DescriptorsPerSecond(seconds);
    HitResultsPerSecond(seconds);
    IdleConnectionMemory();
    return 0;
}
