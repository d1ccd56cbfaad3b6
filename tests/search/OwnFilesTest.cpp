// SPDX-License-Identifier: GPL-3.0-or-later
// Lumora's own files of the network side, each replaced by something that is
// no regular file: every loader returns at once with nothing read, and the
// thing stays where it was.
#include "CHostCache.h"
#include "CHostCacheBootstrap.h"
#include "CUdpHostCache.h"
#include "Clock.h"
#include "DeletedPictures.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

namespace lumora {
namespace {

mode_t KindOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(OwnFiles, EveryLoaderLeavesAFifoADeviceOrAFolderAloneAndGoesOn)
{
    ManualClock clock;
    const struct {
        const char* file;
        std::function<void(const std::string& path)> load;
        // The bootstrap writes its state anew after its run, over whatever
        // was there (a folder stays).
        bool writesAfter = false;
    } loaders[] = {
        {"cache", [&](const std::string& path) {
             CHostCache cache(clock);
             EXPECT_FALSE(cache.Load(path));
             EXPECT_EQ(cache.Count(), 0);
         }},
        {"cache (fresh host?)", [&](const std::string& path) {
             EXPECT_FALSE(CHostCacheBootstrap(clock, {path, {}, {}, {}}).HasFreshHost());
         }},
        {"gwebcaches.txt", [](const std::string& path) {
             EXPECT_TRUE(CHostCacheBootstrap::ReadCacheList(path).empty());
         }},
        {"gwebcache.state", [&](const std::string& path) {
             const std::string folder = test::MakeTempFolder("state");
             test::WriteFile(folder + "/list", "http://127.0.0.1:9/gwc\n");
             CHostCacheBootstrap bootstrap(clock, {folder + "/cache", folder + "/list", path, "test"});
             bootstrap.SetFetchFunction([](const std::string&, const std::atomic<bool>*) { return GWebCacheFetch{}; });
             EXPECT_EQ(bootstrap.Run(nullptr), CHostCacheBootstrap::Outcome::NoAnswer);
         }, true},
        {"uhcs.txt", [&](const std::string& path) {
             CHostCache cache(clock);
             CUdpHostCache uhc(clock, cache, [](const std::string&) {});
             EXPECT_EQ(uhc.LoadList(path), 0u);
         }},
        {"deleted-pictures", [](const std::string& path) {
             CDeletedPictures list;
             EXPECT_FALSE(list.Load(path));
             EXPECT_EQ(list.Count(), 0u);
             struct stat st {};
             EXPECT_NE(::lstat((path + ".bad").c_str(), &st), 0) << "nothing is set aside";
         }},
    };
    for (const auto& loader : loaders) {
        for (const test::Hostile kind : {test::Hostile::Fifo, test::Hostile::Device, test::Hostile::Folder}) {
            SCOPED_TRACE(std::string(loader.file) + " is " + test::HostileName(kind));
            const std::string path = test::MakeTempFolder("own") + "/file";
            test::MakeHostile(path, kind);
            const mode_t before = KindOf(path);
            if (kind == test::Hostile::Fifo)
                EXPECT_TRUE(test::ReturnsWithoutAWriter(path, [&] { loader.load(path); })) << "waited for a writer";
            else
                loader.load(path);
            if (!loader.writesAfter)
                EXPECT_EQ(KindOf(path), before) << "left in place";
        }
    }
}

std::string Urn(int n)
{
    std::string digits(32, 'A');
    for (int i = 31; i >= 0 && n > 0; --i, n /= 26)
        digits[size_t(i)] = char('A' + n % 26);
    return "urn:sha1:" + digits;
}

long PeakResidentKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The list grown far past what it keeps is streamed: the newest entries are
// kept, and memory never holds the file.
TEST(OwnFiles, AHugeDeletedListKeepsItsNewestEntriesInBoundedMemory)
{
    const std::string path = test::MakeTempFolder("deleted") + "/deleted-pictures";
    const int kLines = 300000; // 12.6 MB
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < kLines; ++i)
            std::fprintf(file, "%s\n", Urn(i).c_str());
        ASSERT_EQ(std::fclose(file), 0);
    }
    const long before = PeakResidentKb();
    CDeletedPictures list;
    EXPECT_TRUE(list.Load(path));
    const long grown = PeakResidentKb() - before;
    EXPECT_EQ(list.Count(), CDeletedPictures::kMaxEntries);
    EXPECT_TRUE(list.Contains(Urn(kLines - 1)));
    EXPECT_TRUE(list.Contains(Urn(kLines - int(CDeletedPictures::kMaxEntries))));
    EXPECT_FALSE(list.Contains(Urn(kLines - int(CDeletedPictures::kMaxEntries) - 1)));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in quarantine, so the peak
    // says nothing about what the list holds.
    (void)grown;
#else
    // Ten thousand URNs in a set and a queue take a few MB; the whole file
    // in memory took several times its size (70 MB for this one).
    EXPECT_LT(grown, 24 * 1024) << "peak resident memory grew by " << grown << " KiB";
#endif
}

} // namespace
} // namespace lumora
