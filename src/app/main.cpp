// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperApp.h"
#include "Autostart.h"
#include "Resources.h"
#include "ShellOptions.h"
#include "SaverCommandLine.h"

#include <QApplication>
#include <cstdlib>
#include <malloc.h>
#include <string>

int main(int argc, char** argv)
{
    // Pictures are decoded into buffers of megabytes that live for one change.
    // glibc raises its mmap threshold to the size of the last such buffer
    // freed, after which the next ones come from the heap and stay resident
    // between changes; a fixed threshold gives each back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    // --help, --version, --autostart and the commands for a running instance
    // need no display.
    if (const std::optional<int> code = RunShellOptions(argc, argv))
        return *code;
    // stderr is for warnings and errors; the traces go to the log.
    OpenTraceLog();
    // A saver drawing into another program's window gets an X window id, so
    // it must run on X even in a Wayland session (through XWayland).
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += std::string(i > 1 ? " " : "") + argv[i];
    const lumora::SaverRole role =
        lumora::ParseSaverCommandLine(commandLine, std::getenv("XSCREENSAVER_WINDOW")).role;
    if ((role == lumora::SaverRole::Preview || role == lumora::SaverRole::RootWindow) && std::getenv("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QGuiApplication::setDesktopFileName(QLatin1String(lumora::kAppId));
    QApplication::setFont(DialogFont());
    // The sheet hides instead of closing; message boxes shown while it is
    // hidden must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    CWallpaperApp theApp(QApplication::arguments().mid(1));
    return theApp.InitInstance();
}
