// SPDX-License-Identifier: GPL-3.0-or-later
// gtest main for the plain C++ tests: a private HOME before anything runs.
#include "TempXdg.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    lumora::test::Xdg();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
