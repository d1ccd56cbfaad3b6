// SPDX-License-Identifier: GPL-3.0-or-later
// Quiet peers for the idle measurement of the changer: N test ultrapeers on
// 127.0.0.1 that complete the handshake, answer pings with a pong and
// otherwise send nothing.
//   idle_peers [count]          (default 4)
// Prints one "127.0.0.1:<port>,0,0,0" host-cache line per peer, then
// "established <count>" once that many clients have completed the
// handshake, and runs until killed.
#include "TestPeers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace lumora::test;

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    std::vector<std::unique_ptr<TestUltrapeer>> peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<TestUltrapeer>());
        std::printf("127.0.0.1:%u,0,0,0\n", unsigned(peers.back()->Port()));
    }
    std::fflush(stdout);
    auto handshakes = [&] {
        int n = 0;
        for (const auto& p : peers)
            n += p->Handshakes();
        return n;
    };
    while (handshakes() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("established %d\n", handshakes());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
