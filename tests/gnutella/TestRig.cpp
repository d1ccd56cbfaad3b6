// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestRig.h"

#include "CQueryHitReader.h"
#include "NodeAtRest.h"
#include "TempXdg.h"
#include "TestPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace lumora::test {

// LUMORA_GNUTELLA_FIXTURES is a macro giving the fixture folder; it is defined outside these
// files.
std::string FixturePath(const std::string& name)
{
    return std::string(LUMORA_GNUTELLA_FIXTURES) + "/" + name;
}

std::string ReadFixture(const std::string& name)
{
    std::ifstream in(FixturePath(name), std::ios::binary);
    // Reads the whole file in binary. A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HexToBytes(const std::string& hex)
{
    std::istringstream in(hex);
    std::string out;
    // Takes whitespace-separated tokens and parses each as base 16; std::stoi throws on a token
    // that is not hex.
    for (std::string pair; in >> pair;)
        out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return out;
}

std::string ReadHexFixture(const std::string& name)
{
    return HexToBytes(ReadFixture(name));
}

std::string Deflate(const std::string& data)
{
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A single deflate call with Z_SYNC_FLUSH rather than Z_FINISH. The output ends on a byte
    // boundary without closing the stream. compressBound plus 64 bytes leaves room for the flush
    // marker, and the resize keeps only the bytes written.
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// `clock` is declared before `node` in Rig, so it is constructed before the node that is given it.
Rig::Rig(int ringStart) : node(clock, MakeTempFolder("gn"))
{
    // The recorded pongs name 127.0.0.1.
    ::setenv("LUMORA_ALLOW_LOOPBACK_PEERS", "1", 1);
    connection = new CPeerConnection(&node);
    connection->SetRemote(::inet_addr("10.1.2.3"), 6346);
    connection->ReceiveBuffer().SetPositions(ringStart);
    connection->SendBuffer().SetPositions(ringStart);
    // Both rings are positioned before the connection is handed to the node.
    node.AddConnection(connection);
}

Rig::~Rig() = default;

void Rig::Feed(const std::string& bytes, size_t chunk)
{
    size_t done = 0;
    int idle = 0;
    // Stops once every byte is delivered, or after 1000 passes in a row take nothing, so a handler
    // that stops reading cannot hang the test.
    while (done < bytes.size() && idle < 1000) {
        const size_t n = std::min(chunk, bytes.size() - done);
        const int taken = connection->Deliver(bytes.data() + done, static_cast<int>(n));
        done += static_cast<size_t>(taken);
        idle = taken > 0 ? 0 : idle + 1;
        if (taken > 0)
            connection->TouchActivity(); // bytes from the peer, as a receive would
        connection->Step();
        // The send ring is drained on every pass, so it does not fill while input is being fed.
        TakeSent();
    }
}

void Rig::Steps(int n)
{
    for (int i = 0; i < n; ++i)
        connection->Step();
}

std::string Rig::TakeSent()
{
    // Takes every byte currently in the send ring and appends it to `sent` as well as returning
    // it.
    std::string out(static_cast<size_t>(connection->SendBuffer().UsedSpace()), '\0');
    connection->SendBuffer().Read(out.data(), static_cast<int>(out.size()));
    sent += out;
    return out;
}

int EventLog::Callback(int code, CDownload*, void* context)
{
    auto* log = static_cast<EventLog*>(context);
    // The mutex lets Codes copy the list while a callback on another thread appends to it.
    std::lock_guard<std::mutex> guard(log->lock);
    log->codes.push_back(code);
    return 0;
}

std::vector<int> EventLog::Codes()
{
    std::lock_guard<std::mutex> guard(lock);
    return codes;
}

NodeRig::NodeRig(bool allowLoopbackPeers) : folder(MakeTempFolder("node")), node(clock, folder)
{
    if (allowLoopbackPeers)
        ::setenv("LUMORA_ALLOW_LOOPBACK_PEERS", "1", 1);
    else
        ::unsetenv("LUMORA_ALLOW_LOOPBACK_PEERS");
    clock.SetRealSleep(std::chrono::microseconds(5000));
    GateOnPeers(clock, node);
}

NodeRig::~NodeRig()
{
    node.Stop();
    clock.SetAdvanceGate(nullptr);
}

void NodeRig::UseHosts(const std::vector<uint16_t>& ports)
{
    std::string lines;
    for (uint16_t p : ports)
        lines += "127.0.0.1:" + std::to_string(p) + ",0,0,0\r\n";
    const std::string path = folder + "/cache";
    std::ofstream(path, std::ios::binary) << lines;
    if (!node.LoadHostCache(path))
        throw std::runtime_error("host cache not loaded: " + path);
}

bool NodeRig::Established(int n)
{
    return WaitUntil([&] { return node.GetConnectedCount() >= n; });
}

LoopbackPeers::LoopbackPeers(bool allowed)
{
    const char* value = std::getenv("LUMORA_ALLOW_LOOPBACK_PEERS");
    // `had_` separates an unset variable from one that is set, so the destructor can restore the
    // earlier state exactly.
    had_ = value != nullptr;
    old_ = had_ ? value : "";
    if (allowed)
        ::setenv("LUMORA_ALLOW_LOOPBACK_PEERS", "1", 1);
    else
        ::unsetenv("LUMORA_ALLOW_LOOPBACK_PEERS");
}

LoopbackPeers::~LoopbackPeers()
{
    if (had_)
        ::setenv("LUMORA_ALLOW_LOOPBACK_PEERS", old_.c_str(), 1);
    else
        ::unsetenv("LUMORA_ALLOW_LOOPBACK_PEERS");
}

int HitNames::Callback(CDescriptor* hit, void* context)
{
    auto* self = static_cast<HitNames*>(context);
    CQueryHitReader reader(hit);
    std::lock_guard<std::mutex> guard(self->lock);
    // A hit with no result adds nothing. Otherwise the first result is current before any Next
    // call, hence the do/while loop, and names and URLs grow side by side.
    if (!reader.HasResult())
        return 0;
    do {
        self->names.push_back(reader.GetFileName());
        self->urls.push_back(reader.GetUrl());
    } while (reader.Next());
    return 0;
}

size_t HitNames::Count()
{
    std::lock_guard<std::mutex> guard(lock);
    return names.size();
}

// Binds to port 0 so the kernel picks a free loopback port, reads back which one it chose, and
// closes the socket, leaving the port with no listener.
uint16_t ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

bool Closed(EventLog& events)
{
    // True once the last recorded code is DL_CLOSE. Codes takes a copy under the lock on each
    // check.
    return WaitUntil([&] {
        const std::vector<int> codes = events.Codes();
        return !codes.empty() && codes.back() == DL_CLOSE;
    });
}

} // namespace lumora::test
