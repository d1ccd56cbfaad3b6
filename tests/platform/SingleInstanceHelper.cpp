// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the changer's start: takes the single-instance name given
// as its argument, says "FIRST" or "SECOND", and as the first instance runs
// until a client sends CLOSE_LUMORA (exit code 0).
#include "SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    lumora::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.Acquire()) {
        std::printf("SECOND\n");
        return 3;
    }
    QObject::connect(&instance, &lumora::SingleInstance::closeRequested, &app, [] { QCoreApplication::exit(0); });
    std::printf("FIRST\n");
    std::fflush(stdout);
    return app.exec();
}
