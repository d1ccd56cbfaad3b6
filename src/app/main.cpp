// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperApp.h"
#include "Autostart.h"
#include "Resources.h"
#include "ShellOptions.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // --help, --version, --autostart and the commands for a running instance
    // need no display.
    if (const std::optional<int> code = RunShellOptions(argc, argv))
        return *code;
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
