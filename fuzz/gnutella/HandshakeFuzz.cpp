// SPDX-License-Identifier: GPL-3.0-or-later
// The handshake answer, its headers and whatever follows them (plain or
// deflated), from an arbitrary peer.
#include "FuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumora::fuzz::FuzzRig rig;
    rig.Run(data, size);
    return 0;
}
