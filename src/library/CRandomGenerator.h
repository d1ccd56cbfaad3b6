// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The pseudo-random sequence of the folder and image draws: the C runtime's
// rand() semantics (values 0..32767, restarted by a seed), computed here so
// that it is the same on every C library and each library instance has its
// own. Tests derive from it to script the draws.
class CRandomGenerator {
public:
    static constexpr int kMax = 32767;

    virtual ~CRandomGenerator() = default;
    virtual void Seed(uint32_t seed);
    // The next value, 0..kMax.
    virtual int Next();

private:
    uint32_t state_ = 1;
};
