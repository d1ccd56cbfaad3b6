// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellOptions, EachCommandLineGetsItsAction)
{
    // The cases show that a help request wins over an unknown option earlier on the line, while
    // that same unknown option alone gives Usage, and that matching is case-sensitive, since
    // --Help is refused.
    const struct {
        QStringList arguments;
        ShellOptions::Action action;
    } cases[] = {
        {{}, ShellOptions::None},
        {{"--minimized"}, ShellOptions::None},
        {{"-h"}, ShellOptions::Help},
        {{"--help"}, ShellOptions::Help},
        {{"--nxt", "--help"}, ShellOptions::Help},
        {{"--version"}, ShellOptions::Version},
        {{"--next"}, ShellOptions::Next},
        {{"--autostart=off"}, ShellOptions::AutostartOff},
        {{"--autostart", "on"}, ShellOptions::AutostartOn},
        // The screen saver's switches and Qt's own options start the program.
        {{"/s"}, ShellOptions::None},
        {{"-S"}, ShellOptions::None},
        {{"/p", "1234"}, ShellOptions::None},
        {{"/c:1234"}, ShellOptions::None},
        {{"-root"}, ShellOptions::None},
        {{"-window-id", "0x1a"}, ShellOptions::None},
        {{"-platform", "xcb"}, ShellOptions::None},
        {{"--style=fusion"}, ShellOptions::None},
        // Typos are refused, wherever they stand.
        {{"--nxt"}, ShellOptions::Usage},
        {{"--next", "--bogus"}, ShellOptions::Usage},
        {{"-x"}, ShellOptions::Usage},
        {{"--autostart", "maybe"}, ShellOptions::Usage},
        {{"--Help"}, ShellOptions::Usage},
    };
    // The joined arguments go into each failure message, so a failing case names its own command
    // line.
    for (const auto& c : cases) {
        const ShellOptions options = ShellOptions::Parse(c.arguments);
        EXPECT_EQ(options.action, c.action) << c.arguments.join(' ').toStdString();
        // Only Usage results must carry a message; for every other action usageError is left
        // unchecked.
        if (c.action == ShellOptions::Usage) {
            EXPECT_FALSE(options.usageError.isEmpty()) << c.arguments.join(' ').toStdString();
        }
    }
    // The message has to quote the offending argument itself, here the misspelt --nxt.
    EXPECT_TRUE(ShellOptions::Parse({"--nxt"}).usageError.contains("--nxt"));
}

} // namespace
