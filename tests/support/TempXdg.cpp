// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempXdg.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace lumora::test {

namespace fs = std::filesystem;

TempXdg::TempXdg()
{
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards `tmpl` holds the name of the
    // folder it created.
    std::string tmpl = (fs::temp_directory_path() / "lumora-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::create_directories(Home());
    fs::create_directories(DataHome());
    fs::create_directories(ConfigHome());
    fs::create_directories(root_ + "/home/.cache");
    fs::create_directories(root_ + "/runtime");
    // The runtime folder is made owner-only (0700), as an XDG_RUNTIME_DIR is expected to be.
    fs::permissions(root_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", Home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ + "/home/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
    ::unsetenv("XDG_PICTURES_DIR");
}

TempXdg::~TempXdg()
{
    std::error_code ec;
    // Setting LUMORA_KEEP_TEST_FILES leaves the tree for inspection; the error_code overload keeps
    // a failed removal from throwing out of the destructor.
    if (!std::getenv("LUMORA_KEEP_TEST_FILES"))
        fs::remove_all(root_, ec);
}

std::string MakeTempFolder(const std::string& hint)
{
    static std::atomic<int> counter{0};
    // The shared counter makes each name unique even across threads: hint "t" gives <root>/t0,
    // then <root>/t1.
    const std::string path = Xdg().Root() + "/" + hint + std::to_string(counter.fetch_add(1));
    fs::create_directories(path);
    return path;
}

TempXdg& Xdg()
{
    // Built on the first call and destroyed at process exit, which removes the tree.
    static TempXdg instance;
    return instance;
}

} // namespace lumora::test
