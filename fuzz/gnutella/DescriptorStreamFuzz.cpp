// SPDX-License-Identifier: GPL-3.0-or-later
// The descriptor exchange fed an arbitrary stream from a neighbour.
#include "CGnutellaHandler.h"
#include "FuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumora::fuzz::FuzzRig rig;
    rig.connection->SetHandler(new lumora::CGnutellaHandler(rig.connection, &rig.node));
    rig.Run(data, size);
    return 0;
}
