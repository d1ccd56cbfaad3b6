// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// Peers name addresses in hits and pongs. Some of them lead to the user's own
// machine or local network, or nowhere at all, and a hostile peer uses them to
// make us send requests there: loopback 127/8, "this network" 0/8, the
// private ranges 10/8, 172.16/12 and all of 192/8, link-local 169.254/16,
// multicast 224/4, the reserved 240/4 and broadcast.
bool IsLocalOrReservedAddress(uint32_t addressNetOrder);

// Set LUMORA_ALLOW_LOOPBACK_PEERS=1 to let peers name loopback addresses
// (127/8, and only those): for tests and demos whose peers all listen on
// 127.0.0.1.
bool LoopbackPeersAllowed();

// True when an address learned from a peer must not be contacted.
bool IsForbiddenPeerAddress(uint32_t addressNetOrder);
// The same for dotted text; text that is no dotted IPv4 address is forbidden
// too, since a peer's hit always names a number.
bool IsForbiddenPeerHost(const std::string& dotted);

} // namespace lumora
