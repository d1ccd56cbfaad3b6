// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkPresence.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lumora {

namespace {

// Bits of the Flags column of the kernel's route tables: the route is up, and the route rejects
// traffic.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

bool ReadText(const char* path, std::string* text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // The whole file goes into `text`; false only when it cannot be opened.
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool AllZero(const std::string& hex)
{
    // True for a nonempty run of '0' digits, the hex text of an all-zero address or mask.
    return !hex.empty() && hex.find_first_not_of('0') == std::string::npos;
}

unsigned long Hex(const std::string& text)
{
    // Parses base 16; text with no hex digits gives 0.
    return std::strtoul(text.c_str(), nullptr, 16);
}

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
bool Ipv4Default(const std::string& routes)
{
    std::istringstream lines(routes);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCount, use, metric, mask;
        // Lines with fewer than eight fields are skipped; the header line passes this but fails
        // the 8-digit destination test below.
        if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        // A default route has destination 00000000 and mask 00000000 on an interface other than
        // lo.
        if (iface == "lo" || destination.size() != 8 || !AllZero(destination) || !AllZero(mask))
            continue;
        const unsigned long f = Hex(flags);
        // It counts only while up and not a reject route.
        if ((f & kRouteUp) != 0 && (f & kRouteReject) == 0)
            return true;
    }
    return false;
}

// "destination prefix source prefix next-hop metric refcount use flags iface"
bool Ipv6Default(const std::string& routes)
{
    std::istringstream lines(routes);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags, iface;
        if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refCount >> use
                     >> flags >> iface))
            continue;
        // The IPv6 default, ::/0: 32 zero hex digits and a prefix length of 0.
        if (iface == "lo" || destination.size() != 32 || !AllZero(destination) || Hex(prefix) != 0)
            continue;
        const unsigned long f = Hex(flags);
        if ((f & kRouteUp) != 0 && (f & kRouteReject) == 0)
            return true;
    }
    return false;
}

} // namespace

bool HasDefaultRoute(const std::string& ipv4Routes, const std::string& ipv6Routes)
{
    return Ipv4Default(ipv4Routes) || Ipv6Default(ipv6Routes);
}

bool NetworkPresent()
{
    std::string v4;
    std::string v6;
    const bool haveV4 = ReadText("/proc/net/route", &v4);
    const bool haveV6 = ReadText("/proc/net/ipv6_route", &v6);
    // With neither table readable the network is taken as present, so such a system still tries to
    // reach it.
    if (!haveV4 && !haveV6)
        return true;
    return HasDefaultRoute(v4, v6);
}

} // namespace lumora
