// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <optional>
#include <string>

// The options for the shell, recognised before the screen-saver switches:
// -h/--help, --version, --autostart on|off, and the commands --next, --quit
// and --show for the running instance. An option that is none of these, nor a
// screen-saver switch, --minimized or one of Qt's own, is a usage error.
struct ShellOptions {
    enum Action { None, Help, Version, AutostartOn, AutostartOff, Next, Quit, Show, Usage };
    Action action = None;
    QString usageError; // for Usage

    // `arguments` without the program name.
    static ShellOptions Parse(const QStringList& arguments);
};

// Exit codes of the commands for the running instance.
enum ShellExitCode { EXIT_DONE = 0, EXIT_NOT_RUNNING = 1, EXIT_REFUSED = 2 };

// Runs the option `argv` asks for and returns the exit code; nothing when the
// program should start as usual. Needs no display and no application object.
std::optional<int> RunShellOptions(int argc, char** argv);

// The log the traces go to (the help page names it): lumora.log in the
// settings folder. OpenTraceLog sends the traces there and starts the run's
// part of it with the versions and the process id.
std::string TraceLogPath();
void OpenTraceLog();

// A second changer start: asks the running instance to show its sheet, and
// where a tray exists also says where the icon is. Returns the exit code.
int ShowRunningInstance(bool minimized);
