// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeerAddress.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace lumora {

bool IsLocalOrReservedAddress(uint32_t addressNetOrder)
{
    const uint32_t a = ntohl(addressNetOrder);
    const uint32_t first = a >> 24;
    const uint32_t second = (a >> 16) & 0xFF;
    return first == 0 || first == 10 || first == 127 || first == 192 || first >= 224 ||
           (first == 172 && second >= 16 && second <= 31) || (first == 169 && second == 254);
}

bool LoopbackPeersAllowed()
{
    const char* value = std::getenv("LUMORA_ALLOW_LOOPBACK_PEERS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool IsForbiddenPeerAddress(uint32_t addressNetOrder)
{
    // The loopback exception is tested before the general rule, so with it set only 127/8 is let
    // through.
    if ((ntohl(addressNetOrder) >> 24) == 127 && LoopbackPeersAllowed())
        return false;
    return IsLocalOrReservedAddress(addressNetOrder);
}

bool IsForbiddenPeerHost(const std::string& dotted)
{
    in_addr a{};
    if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1)
        return true;
    return IsForbiddenPeerAddress(a.s_addr);
}

} // namespace lumora
