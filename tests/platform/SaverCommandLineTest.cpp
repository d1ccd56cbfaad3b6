// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaverCommandLine.h"

#include <gtest/gtest.h>

using lumora::ParseSaverCommandLine;
using lumora::SaverCommand;
using lumora::SaverRole;

namespace {

struct Case {
    const char* commandLine;
    const char* xsWindow;
    SaverRole role;
    uint64_t window;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << '"' << c.commandLine << "\" XSCREENSAVER_WINDOW=" << (c.xsWindow ? c.xsWindow : "(unset)");
}

class SaverCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(SaverCommandLineTest, DecidesRole)
{
    const Case& c = GetParam();
    EXPECT_EQ(ParseSaverCommandLine(c.commandLine, c.xsWindow), (SaverCommand{c.role, c.window}));
}

INSTANTIATE_TEST_SUITE_P(Windows, SaverCommandLineTest, ::testing::Values(
    Case{"", nullptr, SaverRole::Changer, 0},
    Case{"   ", nullptr, SaverRole::Changer, 0},
    Case{"/s", nullptr, SaverRole::FullScreen, 0},
    Case{"/S", nullptr, SaverRole::FullScreen, 0},
    Case{"-s", nullptr, SaverRole::FullScreen, 0},
    Case{"-S", nullptr, SaverRole::FullScreen, 0},
    Case{"x /s", nullptr, SaverRole::FullScreen, 0},      // text before the switch
    Case{"/sabc", nullptr, SaverRole::FullScreen, 0},
    Case{"/p 1234", nullptr, SaverRole::Preview, 1234},
    Case{"/P 1234", nullptr, SaverRole::Preview, 1234},
    Case{"/p    77", nullptr, SaverRole::Preview, 77},    // blanks skipped
    Case{"/p12345", nullptr, SaverRole::Preview, 12345}, // number starts right after the letter
    Case{"/p abc", nullptr, SaverRole::Preview, 0},       // not a number: 0, whose window then fails
    Case{"/p 4294967296", nullptr, SaverRole::Preview, 4294967296ull},
    Case{"/p1", nullptr, SaverRole::Changer, 0},          // too short
    Case{"/p ", nullptr, SaverRole::Changer, 0},          // too short
    Case{"/p", nullptr, SaverRole::Changer, 0},
    Case{"/c", nullptr, SaverRole::Changer, 0},
    Case{"/c:1234", nullptr, SaverRole::Changer, 0},
    Case{"/", nullptr, SaverRole::Changer, 0},            // lone slash counts as /c
    Case{"-", nullptr, SaverRole::Changer, 0},
    Case{"/x", nullptr, SaverRole::Changer, 0},
    Case{"hello", nullptr, SaverRole::Changer, 0},
    Case{"a-s", nullptr, SaverRole::FullScreen, 0},       // first '-' counts wherever it is
    Case{"/c /s", nullptr, SaverRole::Changer, 0},        // only the first switch counts
    Case{"\xc3\x89t\xc3\xa9 /S", nullptr, SaverRole::FullScreen, 0}));

INSTANTIATE_TEST_SUITE_P(XScreenSaver, SaverCommandLineTest, ::testing::Values(
    Case{"-root", nullptr, SaverRole::FullScreen, 0},
    Case{"--root", nullptr, SaverRole::FullScreen, 0},
    Case{"-root", "0x1a00007", SaverRole::RootWindow, 0x1a00007},
    Case{"--root", "0X1A00007", SaverRole::RootWindow, 0x1a00007},
    Case{"-root", "27262983", SaverRole::RootWindow, 27262983},
    Case{"-root", "garbage", SaverRole::FullScreen, 0},
    Case{"-root", "", SaverRole::FullScreen, 0},
    Case{"-root", "0", SaverRole::FullScreen, 0},
    // A host that names a window but passes no switch (xsecurelock may)
    // still gets the changer: its starter saver_lumora adds --root.
    Case{"", "4194305", SaverRole::Changer, 0},
    Case{"-window-id 0x400005", nullptr, SaverRole::Preview, 0x400005},
    Case{"--window-id 4194309", nullptr, SaverRole::Preview, 4194309},
    Case{"-window-id 99", "0x1", SaverRole::Preview, 99},
    Case{"-window-id", nullptr, SaverRole::Changer, 0},        // missing id falls back to the Windows forms
    Case{"-window-id zz", nullptr, SaverRole::Changer, 0},
    Case{"-ROOT", nullptr, SaverRole::Changer, 0},             // hack switches are exact: '-r' is no switch of ours
    Case{"/s -root", nullptr, SaverRole::FullScreen, 0},
    Case{"/c -window-id 5", nullptr, SaverRole::Preview, 5})); // hack forms are checked first

TEST(ParseWindowId, AcceptsDecimalAndHexOnly)
{
    uint64_t id = 0;
    EXPECT_TRUE(lumora::ParseWindowId("0x10", id));
    EXPECT_EQ(id, 16u);
    EXPECT_TRUE(lumora::ParseWindowId("10", id));
    EXPECT_EQ(id, 10u);
    EXPECT_FALSE(lumora::ParseWindowId("0x", id));
    EXPECT_FALSE(lumora::ParseWindowId("1 2", id));
    EXPECT_FALSE(lumora::ParseWindowId("-3", id));
    EXPECT_FALSE(lumora::ParseWindowId("99999999999999999999999", id));
}

} // namespace
