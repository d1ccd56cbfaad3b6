// SPDX-License-Identifier: GPL-3.0-or-later
// gtest main for Qt tests: a private HOME, the offscreen platform, no session
// bus unless the test run provides one, then a QApplication.
#include "TempXdg.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    lumora::test::Xdg();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
