// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperApp.h"
#include "Resources.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setFont(DialogFont());
    // The sheet hides instead of closing; message boxes shown while it is
    // hidden must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    CWallpaperApp theApp(QApplication::arguments().mid(1));
    return theApp.InitInstance();
}
