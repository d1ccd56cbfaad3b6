// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace lumora {

// A shared library opened by its soname when it is first needed instead of
// being named in the executable, so that a run which never needs it neither
// maps nor relocates it (nor the libraries it brings along). The library
// stays open for the rest of the process, since its functions are kept in
// tables; there is no close.
class CSharedLibrary {
public:
    // Binds every symbol at once (a missing one fails here, not in the middle
    // of a call) and shows none of them to other libraries.
    explicit CSharedLibrary(const std::string& soname);
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;

    // True while the library is open and every function asked for was found.
    bool Ok() const { return error_.empty(); }
    // "cannot load <soname>: <reason>" after the first failure, else empty.
    const std::string& Error() const { return error_; }

    // Sets `function` to the library's symbol `name`; to null, recording the
    // error, when the library is not open or lacks it. Declare `function`
    // with decltype(&name) of the library's own header, so the compiler
    // checks every call made through it.
    template <typename Function>
    void Resolve(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(Symbol(name));
    }

private:
    void* Symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

// Opens `soname` and fills a new `Table` of its functions with
// `resolve(library, table)`, one Resolve per member. Null, with `error` set to
// "cannot load <soname>: <why>", when the library or any function is missing.
template <typename Table, typename ResolveAll>
std::unique_ptr<Table> LoadFunctionTable(const std::string& soname, std::string& error, ResolveAll resolve)
{
    CSharedLibrary library(soname);
    auto table = std::make_unique<Table>();
    resolve(library, *table);
    if (!library.Ok()) {
        error = library.Error();
        return nullptr;
    }
    error.clear();
    return table;
}

} // namespace lumora
