// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora {

// Whether this machine has a way out at all: a default route, IPv4 or IPv6,
// through an interface other than loopback. Without one every name lookup
// and every connect fails, so the client waits for it instead of asking
// caches and peers that cannot be reached. Read locally, no traffic.
//
// The texts are those of /proc/net/route and /proc/net/ipv6_route.
bool HasDefaultRoute(const std::string& ipv4Routes, const std::string& ipv6Routes);
// From this machine's tables; true when neither can be read, so that a
// system without them is never taken for one without a network.
bool NetworkPresent();

} // namespace lumora
