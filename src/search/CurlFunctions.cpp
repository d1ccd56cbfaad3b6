// SPDX-License-Identifier: GPL-3.0-or-later
#include "CurlFunctions.h"

#include "SharedLibrary.h"

#include <mutex>

namespace lumora {

std::unique_ptr<const CurlFunctions> LoadCurlFunctions(const std::string& soname, std::string& error)
{
    return LoadFunctionTable<CurlFunctions>(soname, error, [](CSharedLibrary& library, CurlFunctions& f) {
        library.Resolve(f.globalInit, "curl_global_init");
        library.Resolve(f.easyInit, "curl_easy_init");
        library.Resolve(f.easyCleanup, "curl_easy_cleanup");
        library.Resolve(f.easySetopt, "curl_easy_setopt");
        library.Resolve(f.easyPerform, "curl_easy_perform");
        library.Resolve(f.easyGetinfo, "curl_easy_getinfo");
        library.Resolve(f.easyStrerror, "curl_easy_strerror");
    });
}

const CurlFunctions* ProcessCurl(std::string& error)
{
    // Never freed: a fetch still running while the process ends keeps working.
    static std::once_flag once;
    static const CurlFunctions* curl = nullptr;
    static const std::string* loadError = nullptr;
    std::call_once(once, [] {
        std::string why;
        curl = LoadCurlFunctions(kLibCurlSoname, why).release();
        loadError = new std::string(why);
        // curl_global_init is not thread-safe on every build of libcurl:
        // once, under the same guard, before any handle.
        if (curl != nullptr)
            curl->globalInit(CURL_GLOBAL_DEFAULT);
    });
    error = *loadError;
    return curl;
}

} // namespace lumora
