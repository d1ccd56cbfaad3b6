// SPDX-License-Identifier: GPL-3.0-or-later
// A binary of its own that links neither libcurl nor libcrypto, so that it
// sees each mapped only once the program first needs it.
#include "CGWebCacheClient.h"
#include "ContentHash.h"
#include "CurlFunctions.h"
#include "Sha1Digest.h"
#include "TestGWebCache.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace lumora {
namespace {

bool Mapped(const char* soname)
{
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

// Runs first in this binary (and alone under ctest): nothing before it may
// fetch or hash.
TEST(LazyLibraries, EachIsMappedAtItsFirstUseOnly)
{
    ASSERT_FALSE(Mapped(kLibCryptoSoname)) << "libcrypto is loaded at the start";
    ASSERT_FALSE(Mapped(kLibCurlSoname)) << "libcurl is loaded at the start";

    // libcurl brings libcrypto along for TLS, so the digest goes first.
    EXPECT_EQ(Sha1Urn("abc", 3), "urn:sha1:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5");
    EXPECT_TRUE(Mapped(kLibCryptoSoname));
    EXPECT_FALSE(Mapped(kLibCurlSoname));

    test::TestGWebCache cache;
    cache.SetAnswer("200 OK", "H|1.2.3.4:6346|10\r\n");
    const GWebCacheFetch fetch = CGWebCacheClient::Fetch(cache.Url(), "0.1.0", nullptr, 10);
    EXPECT_TRUE(fetch.answered) << fetch.error;
    EXPECT_EQ(fetch.body, "H|1.2.3.4:6346|10\r\n");
    EXPECT_TRUE(Mapped(kLibCurlSoname));
}

TEST(LazyLibraries, ALibraryThatCannotBeLoadedIsAClearError)
{
    struct Case {
        const char* what;
        std::string soname;
        std::string curlReason;   // in the error after "cannot load <soname>: "
        std::string cryptoReason;
    };
    // libz is in the process already and has none of the functions.
    const Case cases[] = {
        {"no such library", "liblumora-absent.so.4", "liblumora-absent.so.4", "liblumora-absent.so.4"},
        {"a library without the functions", "libz.so.1", "curl_global_init", "EVP_MD_CTX_new"},
    };
    for (const Case& c : cases) {
        const std::string prefix = "cannot load " + c.soname + ": ";
        std::string error;
        EXPECT_EQ(LoadCurlFunctions(c.soname, error), nullptr) << c.what;
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.curlReason, prefix.size()), std::string::npos) << c.what << ": " << error;

        error.clear();
        const auto crypto = LoadCryptoFunctions(c.soname, error);
        EXPECT_EQ(crypto, nullptr) << c.what;
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.cryptoReason, prefix.size()), std::string::npos) << c.what << ": " << error;

        // A digest without libcrypto fails as a failing EVP call does: no
        // bytes, so no URN and nothing passes for checked.
        CSha1Digest digest(crypto.get());
        digest.Update("abc", 3);
        EXPECT_FALSE(digest.Ok()) << c.what;
        EXPECT_EQ(digest.Final(), "") << c.what;
    }
}

} // namespace
} // namespace lumora
