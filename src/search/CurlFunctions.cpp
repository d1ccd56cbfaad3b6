// SPDX-License-Identifier: GPL-3.0-or-later
#include "CurlFunctions.h"

#include "SharedLibrary.h"

#include <mutex>

namespace lumora {

std::unique_ptr<const CurlFunctions> LoadCurlFunctions(const std::string& soname, std::string& error)
{
    CSharedLibrary library(soname);
    auto curl = std::make_unique<CurlFunctions>();
    library.Resolve(curl->globalInit, "curl_global_init");
    library.Resolve(curl->easyInit, "curl_easy_init");
    library.Resolve(curl->easyCleanup, "curl_easy_cleanup");
    library.Resolve(curl->easySetopt, "curl_easy_setopt");
    library.Resolve(curl->easyPerform, "curl_easy_perform");
    library.Resolve(curl->easyGetinfo, "curl_easy_getinfo");
    library.Resolve(curl->easyStrerror, "curl_easy_strerror");
    if (!library.Ok()) {
        error = library.Error();
        return nullptr;
    }
    error.clear();
    return curl;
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
