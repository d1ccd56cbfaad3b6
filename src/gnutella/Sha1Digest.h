// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace lumora {

// The functions of libcrypto this program calls. libcrypto is opened at the
// first digest of the process, not at the start: most runs hash nothing
// until a download ends.
struct CryptoFunctions;
struct CryptoFunctionsDeleter {
    void operator()(const CryptoFunctions* crypto) const;
};

inline constexpr const char* kLibCryptoSoname = "libcrypto.so.3";

// Opens `soname` and finds each function in it; null, with `error` set to
// "cannot load <soname>: <why>", when either fails. The digests below use the
// process's one table, loaded once by the first of them on any thread and
// kept to the very end, as the library is.
std::unique_ptr<const CryptoFunctions, CryptoFunctionsDeleter> LoadCryptoFunctions(const std::string& soname,
                                                                                   std::string& error);

// The SHA-1 of a stream of bytes. Any failure, a libcrypto that cannot be
// loaded included, makes Final() empty, which no announced URN matches.
class CSha1Digest {
public:
    static constexpr size_t kSize = 20;

    CSha1Digest();
    // With these functions instead of the process's (they must outlive the
    // digest); null makes a digest that fails.
    explicit CSha1Digest(const CryptoFunctions* crypto);
    ~CSha1Digest();
    CSha1Digest(const CSha1Digest&) = delete;
    CSha1Digest& operator=(const CSha1Digest&) = delete;

    void Update(const void* data, size_t n);
    // The 20 bytes of the digest, or empty when any step failed.
    std::string Final();
    bool Ok() const { return ok_; }

private:
    const CryptoFunctions* crypto_;
    evp_md_ctx_st* ctx_ = nullptr;
    bool ok_ = false;
};

} // namespace lumora
