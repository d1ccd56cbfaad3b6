// SPDX-License-Identifier: GPL-3.0-or-later
#include "CRandomGenerator.h"

void CRandomGenerator::Seed(uint32_t seed) { state_ = seed; }

int CRandomGenerator::Next()
{
    // The portable generator given as the example in the C standard.
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ / 65536u) % 32768u);
}
