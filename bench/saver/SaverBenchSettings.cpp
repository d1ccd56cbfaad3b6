// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a settings file with the saver's interval set, for saver_footprint.sh.
// Usage: saver_bench_settings <settings.00c> <interval seconds>
#include "CWallpaperLibrary.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <settings file> <interval seconds>\n", argv[0]);
        return 2;
    }
    CWallpaperLibrary library;
    library.saverIntervalSec = std::atoi(argv[2]);
    library.showClock = true;
    return library.Save(argv[1]) ? 0 : 1;
}
