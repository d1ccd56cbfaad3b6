// SPDX-License-Identifier: GPL-3.0-or-later
#include "SharedLibrary.h"

#include <dlfcn.h>

namespace lumora {

namespace {

std::string LastDlError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

} // namespace

CSharedLibrary::CSharedLibrary(const std::string& soname) : soname_(soname)
{
    handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        error_ = "cannot load " + soname_ + ": " + LastDlError();
}

void* CSharedLibrary::Symbol(const char* name)
{
    if (handle_ == nullptr)
        return nullptr;
    ::dlerror(); // a null symbol is an error only when dlerror says so
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) {
        const char* text = ::dlerror();
        // Only the first failure is kept, so Error names the first function that was missing.
        if (error_.empty())
            error_ = "cannot load " + soname_ + ": " + (text != nullptr ? text : std::string(name) + " is null");
    }
    return symbol;
}

} // namespace lumora
