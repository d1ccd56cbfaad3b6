// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace lumora {

// The functions of libcurl this program calls. libcurl is opened at the first
// GWebCache fetch of the process, not at the start: most runs fetch none, and
// it brings a TLS stack and a dozen more libraries along.
struct CurlFunctions {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
};

inline constexpr const char* kLibCurlSoname = "libcurl.so.4";

// Opens `soname` and finds each function in it (no global init); null, with
// `error` set to "cannot load <soname>: <why>", when either fails.
std::unique_ptr<const CurlFunctions> LoadCurlFunctions(const std::string& soname, std::string& error);

// The process's libcurl: loaded and globally initialised once, by the first
// caller on any thread, and kept to the very end, as the library is. Null,
// with `error` set, when it cannot be loaded.
const CurlFunctions* ProcessCurl(std::string& error);

} // namespace lumora
