// SPDX-License-Identifier: GPL-3.0-or-later
// Loads arbitrary bytes as a settings file, saves the result, and checks that
// a second load and save round trip gives the same file again (two loads
// reverse the folder list twice).
#include "CWallpaperLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string g_folder;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string LoadAndSave(const std::string& from, const std::string& to)
{
    lumora::ManualClock clock;
    CWallpaperLibrary lib("/pics", clock);
    if (!lib.Load(from) || !lib.Save(to))
        std::abort();
    // Exercise the choices on whatever was loaded.
    lib.EnabledFolderCount();
    lib.NextFolder();
    lib.AcceptsName("my cat.jpg");
    return ReadAll(to);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A tmpfs when there is one: every save syncs the file to disk.
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string tmpl = std::string(base) + "/lumora-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data())) {
            g_folder = tmpl;
            break;
        }
    }
    if (g_folder.empty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = g_folder + "/input";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::string first = LoadAndSave(input, g_folder + "/first");
    LoadAndSave(g_folder + "/first", g_folder + "/second");
    const std::string third = LoadAndSave(g_folder + "/second", g_folder + "/third");
    if (first != third) {
        std::fprintf(stderr, "round trip changed the file: %zu vs %zu bytes\n", first.size(), third.size());
        std::abort();
    }
    return 0;
}
