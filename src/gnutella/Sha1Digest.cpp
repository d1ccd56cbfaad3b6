// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sha1Digest.h"

#include "SharedLibrary.h"
#include "Trace.h"

#include <openssl/evp.h>

namespace lumora {

struct CryptoFunctions {
    // Each pointer has the exact type of the libcrypto function it will hold, so calls through it
    // are type-checked like direct calls.
    decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
    decltype(&EVP_sha1) sha1 = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
};

void CryptoFunctionsDeleter::operator()(const CryptoFunctions* crypto) const
{
    // Defined here, where CryptoFunctions is complete, so the header can hold the table through a
    // unique_ptr to an incomplete type.
    delete crypto;
}

std::unique_ptr<const CryptoFunctions, CryptoFunctionsDeleter> LoadCryptoFunctions(const std::string& soname,
                                                                                   std::string& error)
{
    // Each Resolve looks up one symbol by name into the matching pointer.
    auto crypto = LoadFunctionTable<CryptoFunctions>(soname, error, [](CSharedLibrary& library, CryptoFunctions& f) {
        library.Resolve(f.mdCtxNew, "EVP_MD_CTX_new");
        library.Resolve(f.mdCtxFree, "EVP_MD_CTX_free");
        library.Resolve(f.sha1, "EVP_sha1");
        library.Resolve(f.digestInit, "EVP_DigestInit_ex");
        library.Resolve(f.digestUpdate, "EVP_DigestUpdate");
        library.Resolve(f.digestFinal, "EVP_DigestFinal_ex");
    });
    // Ownership moves into a pointer carrying this file's deleter.
    return std::unique_ptr<const CryptoFunctions, CryptoFunctionsDeleter>(crypto.release());
}

namespace {

const CryptoFunctions* ProcessCrypto()
{
    // Loaded once, by whichever thread hashes first, and never freed: a
    // thread still hashing while the process ends keeps working.
    static const CryptoFunctions* const crypto = [] {
        std::string error;
        auto loaded = LoadCryptoFunctions(kLibCryptoSoname, error);
        if (!loaded)
            TraceText(error + " (no SHA-1: downloads cannot be checked)");
        return loaded.release();
    }();
    return crypto;
}

} // namespace

CSha1Digest::CSha1Digest() : CSha1Digest(ProcessCrypto()) {}

CSha1Digest::CSha1Digest(const CryptoFunctions* crypto) : crypto_(crypto)
{
    // Without functions ctx_ stays null and ok_ false, so Update does nothing and Final returns
    // empty.
    if (!crypto_)
        return;
    ctx_ = crypto_->mdCtxNew();
    // Usable only when a context exists and SHA-1 was initialised on it.
    ok_ = ctx_ != nullptr && crypto_->digestInit(ctx_, crypto_->sha1(), nullptr) == 1;
}

CSha1Digest::~CSha1Digest()
{
    // ctx_ is set only when crypto_ is not null, so crypto_ is valid here.
    if (ctx_ != nullptr)
        crypto_->mdCtxFree(ctx_);
}

void CSha1Digest::Update(const void* data, size_t n)
{
    // Once false it stays false, and the short-circuit skips libcrypto for the rest of the stream.
    ok_ = ok_ && crypto_->digestUpdate(ctx_, data, n) == 1;
}

std::string CSha1Digest::Final()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest of any length other than 20 bytes counts as failure too.
    if (!ok_ || crypto_->digestFinal(ctx_, digest, &length) != 1 || length != kSize) {
        ok_ = false;
        return std::string();
    }
    ok_ = false; // a context is finished once
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace lumora
