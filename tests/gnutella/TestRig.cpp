// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestRig.h"

#include "TempXdg.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace lumora::test {

std::string FixturePath(const std::string& name)
{
    return std::string(LUMORA_GNUTELLA_FIXTURES) + "/" + name;
}

std::string ReadFixture(const std::string& name)
{
    std::ifstream in(FixturePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HexToBytes(const std::string& hex)
{
    std::istringstream in(hex);
    std::string out;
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
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

Rig::Rig(int ringStart) : node(clock, MakeTempFolder("gn"))
{
    connection = new CPeerConnection(&node);
    connection->SetRemote(::inet_addr("10.1.2.3"), 6346);
    connection->ReceiveBuffer().SetPositions(ringStart);
    connection->SendBuffer().SetPositions(ringStart);
    node.AddConnection(connection);
}

Rig::~Rig() = default;

void Rig::Feed(const std::string& bytes, size_t chunk)
{
    size_t done = 0;
    int idle = 0;
    while (done < bytes.size() && idle < 1000) {
        const size_t n = std::min(chunk, bytes.size() - done);
        const int taken = connection->Deliver(bytes.data() + done, static_cast<int>(n));
        done += static_cast<size_t>(taken);
        idle = taken > 0 ? 0 : idle + 1;
        connection->Step();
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
    std::string out(static_cast<size_t>(connection->SendBuffer().UsedSpace()), '\0');
    connection->SendBuffer().Read(out.data(), static_cast<int>(out.size()));
    sent += out;
    return out;
}

int EventLog::Callback(int code, CDownload*, void* context)
{
    auto* log = static_cast<EventLog*>(context);
    std::lock_guard<std::mutex> guard(log->lock);
    log->codes.push_back(code);
    return 0;
}

std::vector<int> EventLog::Codes()
{
    std::lock_guard<std::mutex> guard(lock);
    return codes;
}

} // namespace lumora::test
