// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

struct GWebCacheHost {
    std::string address; // dotted IPv4
    uint16_t port = 0;
    int64_t ageSeconds = 0; // how long ago the cache last saw it
};

enum class GWebCacheAnswer {
    Hosts,   // at least one host
    NoHosts, // a well-formed answer without hosts
    Error,   // the cache said ERROR
    Garbage, // nothing in it looks like a cache answer
};

struct GWebCacheResult {
    GWebCacheAnswer answer = GWebCacheAnswer::Garbage;
    std::vector<GWebCacheHost> hosts;
};

// At most this many hosts are taken from one answer.
constexpr size_t kMaxHostsPerAnswer = 200;

// Reads the answer to a "get=1" request: "H|ip:port|age" lines, bare
// "ip:port" lines and "I|..." lines ("U|..." lines are understood and
// ignored), ending in CR, LF or CR LF.
GWebCacheResult ParseGWebCacheResponse(const std::string& body);

// "a.b.c.d:port" with four octets and a port of 1..65535.
bool ParseHostPort(const std::string& text, GWebCacheHost& host);

} // namespace lumora
