// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

class INetSearchControl;
namespace lumora {
class IClock;
}

// The program-wide network pieces: the Gnutella node and the search
// controller that drives it, built before the sheet and destroyed after it.
class NetworkServices {
public:
    explicit NetworkServices(lumora::IClock& clock);
    ~NetworkServices();
    NetworkServices(const NetworkServices&) = delete;
    NetworkServices& operator=(const NetworkServices&) = delete;

    // What the main panel drives; null in a build without the network client.
    INetSearchControl* Control();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
