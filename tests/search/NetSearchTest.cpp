// SPDX-License-Identifier: GPL-3.0-or-later
// The controller end to end on loopback: four test ultrapeers answer the
// queries with hits for image files that a test HTTP server serves.
#include "CDownloadQueue.h"
#include "CGnutellaNode.h"
#include "CNetSearch.h"
#include "CResultList.h"
#include "CUdpHostCache.h"
#include "DeletedPictures.h"
#include "Ggep.h"
#include "Folders.h"
#include "NetworkLog.h"
#include "NodeAtRest.h"
#include "SearchTestSupport.h"
#include "TargetName.h"
#include "TempXdg.h"
#include "TestGWebCache.h"
#include "TestPeers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <strings.h>

namespace lumora {
namespace {

using test::TestFile;

std::string Fixture(const std::string& name)
{
    return test::ReadFileBytes(std::string(LUMORA_IMAGE_FIXTURES) + "/" + name);
}

std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

class NetSearchTest : public ::testing::Test {
protected:
    static constexpr int kPeers = 4;

    void SetUp() override
    {
        // The log is program-wide: start each test with an empty one.
        AppendLog(std::string(kNetworkLogLimit + 1, '-'));
        GetLog();
        // The peers and the file server all live on 127.0.0.1.
        ::setenv("LUMORA_ALLOW_LOOPBACK_PEERS", "1", 1);
        root = test::MakeTempFolder("search");
        settingsFolder = root + "/settings";
        downloadFolder = root + "/dl";
        MakeFolders(settingsFolder);
        library.SetDownloadFolder(downloadFolder);
        SearchSettings s;
        s.keywords = "sunset  beach";
        s.searchJpg = true;
        s.searchGif = true;
        s.minSizeKb = 0;
        s.maxSizeKb = 8;
        s.maxNameLength = 40;
        s.cacheMaxFiles = 100;
        library.SetSettings(s);
        library.SetExcludedWords("ugly\r\nNice");
        for (int i = 0; i < kPeers; ++i)
            peers.push_back(std::make_unique<test::TestUltrapeer>());
        search.SetSettingsFolder(settingsFolder);
        search.SetGWebCacheList(root + "/no-gwebcaches.txt");
        search.SetUdpHostCacheList(root + "/no-uhcs.txt");
        // Whatever this machine's routes: the tests' peers are on loopback.
        search.SetNetworkProbe([] { return true; });
        tempFolder = root + "/tmp";
        search.SetTempFolder(tempFolder);
    }

    void TearDown() override { search.Stop(); }

    // `served` replaces what the server sends for a file (same index and name).
    void Offer(int peer, const std::string& hitHost, const std::vector<TestFile>& files,
               const std::vector<TestFile>& served = {})
    {
        test::UltrapeerOptions o;
        o.files = files;
        o.hitHost = hitHost;
        o.hitPort = http.Port();
        o.resultsPerHit = 20;
        peers[size_t(peer)]->SetOptions(o);
        offered[size_t(peer)] = files;
        for (const TestFile& f : served.empty() ? files : served) {
            http.AddFile(f);
            content["/get/" + std::to_string(f.index) + "/" + f.name] = f.content;
        }
    }

    void WriteHostCache(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "127.0.0.1:" + std::to_string(peers[size_t(i)]->Port()) + ",0,0,"
                    + std::to_string(searchClock.Now()) + "\r\n";
        test::WriteFile(settingsFolder + "/cache", text);
    }

    void StartConnected(int count = kPeers)
    {
        WriteHostCache(count);
        ASSERT_TRUE(search.Start(library));
        ASSERT_TRUE(test::WaitUntil([&] { return node.GetConnectedCount() >= count; })) << node.GetConnectedCount();
    }

    // Hits the peers send for the first n queries of the search.
    int ExpectedHits(const std::vector<std::string>& queries, int n)
    {
        int hits = 0;
        for (int q = 0; q < n && q < int(queries.size()); ++q) {
            std::vector<std::string> words;
            for (size_t pos = 0; pos < queries[size_t(q)].size();) {
                const size_t end = queries[size_t(q)].find(' ', pos);
                words.push_back(queries[size_t(q)].substr(pos, end - pos));
                pos = end == std::string::npos ? end : end + 1;
            }
            for (const auto& files : offered) {
                const bool any = std::any_of(files.begin(), files.end(), [&](const TestFile& f) {
                    std::string name = f.name;
                    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                    return std::all_of(words.begin(), words.end(),
                                       [&](const std::string& w) { return name.find(w) != std::string::npos; });
                });
                hits += any ? 1 : 0;
            }
        }
        return hits;
    }

    void RunOneSearch(const std::vector<std::string>& queries)
    {
        const int before = search.HitsReceived();
        searchClock.SetGate([this, queries, before] {
            return search.HitsReceived() - before >= ExpectedHits(queries, search.QueriesStarted());
        });
        ASSERT_TRUE(search.StartSearch());
        ASSERT_TRUE(test::WaitUntil([&] { return search.RunningSearches() == 0; }, std::chrono::seconds(90)));
    }

    std::string ResultListText()
    {
        for (const std::string& name : test::ListFolder(tempFolder)) {
            if (name.rfind("filelist", 0) == 0)
                return test::ReadAll(tempFolder + "/" + name);
        }
        return {};
    }

    std::string Url(const std::string& host, const TestFile& f)
    {
        return "http://" + host + ":" + std::to_string(http.Port()) + "/get/" + std::to_string(f.index) + "/" + f.name;
    }

    struct Expected {
        std::vector<std::string> downloaded; // target paths, in order
        std::map<std::string, std::string> bytes;
        int skippedAfterFailure = 0;
    };

    // The download pass's rules over the list as written: which lines give
    // which files. Lines of 127.0.0.2 fail (nothing listens there).
    Expected Simulate(const std::vector<std::string>& lines)
    {
        Expected e;
        std::string lastHost = "0.0.0.0";
        int counter = 0;
        for (const std::string& line : lines) {
            if (line.rfind("http://192.", 0) == 0 || line.rfind("http://10.", 0) == 0)
                continue;
            const size_t slash = line.rfind('/');
            ++counter;
            const std::string host = line.substr(7, line.find(':', 7) - 7);
            if (strcasecmp(host.c_str(), lastHost.c_str()) == 0) {
                ++e.skippedAfterFailure;
                continue;
            }
            lastHost = host;
            if (host == "127.0.0.2")
                continue;
            const std::string target = BuildTargetPath(downloadFolder, counter, line.substr(slash + 1));
            const std::string path = line.substr(line.find('/', 7));
            e.downloaded.push_back(target);
            e.bytes[target] = content[path];
            lastHost = "ok";
        }
        return e;
    }

    std::string root, settingsFolder, downloadFolder, tempFolder;
    test::TestHttpServer http;
    std::vector<std::unique_ptr<test::TestUltrapeer>> peers;
    std::vector<TestFile> offered[kPeers];
    std::map<std::string, std::string> content; // request path -> bytes served
    test::FakeSearchLibrary library;
    // The node's deadlines pass only while its peers owe it nothing.
    ManualClock nodeClock;
    test::GatedClock searchClock;
    CGnutellaNode node{nodeClock};
    CNetSearch search{node, searchClock};
    const bool nodeClockGated = [this] {
        nodeClock.SetRealSleep(std::chrono::microseconds(5000));
        test::GateOnPeers(nodeClock, node);
        return true;
    }();
};

TEST_F(NetSearchTest, OneSearchFromQueriesToCachedFiles)
{
    std::string big = Fixture("quad.gif");
    ASSERT_FALSE(big.empty());
    big.resize(6000, '\0'); // a GIF with trailing bytes: two chunks on the wire
    const std::string pcx = Fixture("quad-8u.pcx");
    const std::string gif = Fixture("quad.gif");

    // Every picture differs (results with the same content are listed once).
    const auto variant = [&gif](int n) { return gif + std::string(size_t(n), '\0'); };

    const TestFile sunsetBeach{1, "sunset beach.jpg", big};
    const TestFile utf8{2, "Sonnenuntergang \xc3\xbc" "ber sunset.jpg", pcx};
    const TestFile sunsetGif{3, "sunset.gif", gif};
    Offer(0, "127.0.0.1", {sunsetBeach, utf8, sunsetGif});
    // The failing peer: its hit lists three results, one after the other.
    Offer(1, "127.0.0.2",
          {{10, "sunset p1.jpg", variant(10)}, {11, "sunset p2.jpg", variant(11)}, {12, "sunset p3.jpg", variant(12)}});
    const std::vector<TestFile> kept = {
        {20, "Beach Nice.jpg", variant(20)},         // "Nice" is stored with a capital: never matches
        {21, "beach ctl\x01\x7f.jpg", variant(21)},  // control bytes: a safe target name
        {22, "beach jpg/..", variant(22)},           // the last part of the URL is ".."
        {23, "beach ../../escape.jpg", variant(23)}, // climbs out of the folder
    };
    const std::vector<TestFile> dropped = {
        {30, "beach " + std::string(40, 'l') + ".jpg", gif}, // name too long
        {31, "beach empty.jpg", ""},                          // too small
        {32, "beach big.jpg", std::string(9000, 'b')},        // too large
        {33, "Beach XXX.jpg", gif},                           // fixed word
        {34, "essex beach.jpg", gif},                         // fixed word inside a word
        {35, "beach ugly.jpg", gif},                          // excluded word
        {36, "beach\r\nhttp://6.6.6.6:1/get/1/x.jpg", gif},   // would add a line
    };
    std::vector<TestFile> third = kept;
    third.insert(third.end(), dropped.begin(), dropped.end());
    Offer(2, "127.0.0.1", third);
    Offer(3, "192.168.1.5", {{40, "beach private.jpg", variant(40)}});

    StartConnected();
    const std::vector<std::string> queries = {"sunset jpg", "beach jpg", "sunset gif", "beach gif"};
    RunOneSearch(queries);

    // Queries: one per keyword, pass by pass, to every peer.
    for (const auto& peer : peers) {
        test::WaitUntil([&] { return peer->QueryTexts().size() >= queries.size(); });
        EXPECT_EQ(peer->QueryTexts(), queries);
    }

    // The result list holds exactly the accepted results.
    const std::vector<std::string> lines = SplitCrLf(ResultListText());
    // "sunset beach.jpg" answers two queries; the second time it is the
    // same picture again and is not listed.
    std::vector<std::string> expectedUrls = {Url("127.0.0.1", sunsetBeach), Url("127.0.0.1", utf8),
                                             Url("127.0.0.1", sunsetGif),
                                             Url("192.168.1.5", {40, "beach private.jpg", {}})};
    for (int i = 10; i <= 12; ++i)
        expectedUrls.push_back(Url("127.0.0.2", {uint32_t(i), "sunset p" + std::to_string(i - 9) + ".jpg", {}}));
    for (const TestFile& f : kept)
        expectedUrls.push_back(Url("127.0.0.1", f));
    std::vector<std::string> sortedLines = lines;
    std::sort(sortedLines.begin(), sortedLines.end());
    std::sort(expectedUrls.begin(), expectedUrls.end());
    EXPECT_EQ(sortedLines, expectedUrls);
    EXPECT_EQ(library.resultCount, int(expectedUrls.size()));

    // Downloads: one at a time, under their numbered names, byte for byte.
    const Expected e = Simulate(lines);
    EXPECT_EQ(e.skippedAfterFailure, 2) << "the failing peer's two following lines";
    EXPECT_EQ(library.DownloadedFiles(), e.downloaded);
    std::vector<std::string> expectedNames;
    for (const std::string& path : e.downloaded) {
        EXPECT_EQ(test::ReadAll(path), e.bytes.at(path)) << path;
        expectedNames.push_back(path.substr(downloadFolder.size() + 1));
    }
    std::vector<std::string> present = test::ListFolder(downloadFolder);
    present.erase(std::remove_if(present.begin(), present.end(),
                                 [](const std::string& n) { return n.rfind("filelist", 0) == 0; }),
                  present.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(present, expectedNames);
    EXPECT_FALSE(test::FileExists(root + "/escape.jpg"));
    EXPECT_FALSE(test::FileExists(root + "/download"));

    const std::string log = GetLog();
    EXPECT_NE(log.find("Start search "), std::string::npos);
    EXPECT_NE(log.find("\r\nSonnenuntergang \xc3\xbc" "ber sunset.jpg\r\n"), std::string::npos);
    EXPECT_NE(log.find("download completed\r\n"), std::string::npos);
    EXPECT_NE(log.find("End of search\r\n"), std::string::npos);
}

TEST_F(NetSearchTest, SmallCacheDeletesTheOldestFiles)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    s.cacheMaxFiles = 2;
    library.SetSettings(s);
    MakeFolders(downloadFolder);
    std::vector<std::string> old;
    for (int i = 1; i <= 3; ++i) {
        old.push_back(downloadFolder + "/old" + std::to_string(i) + ".jpg");
        test::WriteFile(old.back(), "old");
    }
    library.SetDownloadedFiles(old);
    const std::string gif = Fixture("quad.gif");
    const std::map<std::string, std::string> pictures = {
        {"sunset a.jpg", gif}, {"sunset b.jpg", gif + '\1'}, {"sunset c.jpg", gif + '\2'}};
    Offer(0, "127.0.0.1",
          {{1, "sunset a.jpg", pictures.at("sunset a.jpg")},
           {2, "sunset b.jpg", pictures.at("sunset b.jpg")},
           {3, "sunset c.jpg", pictures.at("sunset c.jpg")}});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    // Each completed download deletes the oldest entry while the list is
    // over the maximum: it settles at the maximum plus one.
    const std::vector<std::string> files = library.DownloadedFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& path : old)
        EXPECT_FALSE(test::FileExists(path)) << path;
    for (const std::string& path : files) {
        EXPECT_EQ(path.find("/old"), std::string::npos);
        const std::string name = path.substr(path.find('_') + 1);
        ASSERT_EQ(pictures.count(name), 1u) << path;
        EXPECT_EQ(test::ReadAll(path), pictures.at(name));
    }
}

// Four peers share the same pictures under other names: each picture is
// listed once, one the cache holds already not at all, and a copy that
// came without a hash is deleted once its content shows it is a copy.
TEST_F(NetSearchTest, OnePictureOneFile)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    const std::string gif = Fixture("quad.gif");
    const std::string a = gif, b = gif + '\1', cached = gif + '\2';
    MakeFolders(downloadFolder);
    const std::string cachedPath = downloadFolder + "/1_sunset cached.jpg";
    test::WriteFile(cachedPath, cached);
    library.SetDownloadedFiles({cachedPath});

    Offer(0, "127.0.0.1", {{3, "3_caf\xc3\xa9_sunset.jpg", a}, {4, "sunset b.jpg", b}});
    Offer(1, "127.0.0.1", {{6, "6_caf\xc3\xa9_sunset.jpg", a}, {7, "sunset again.jpg", cached}});
    Offer(2, "127.0.0.1", {{8, "sunset b copy.jpg", b}});
    TestFile unhashed{9, "sunset unhashed.jpg", a};
    unhashed.urn = "-";
    Offer(3, "127.0.0.1", {unhashed});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    // One line per picture, and the one without a hash passes.
    const std::vector<std::string> lines = SplitCrLf(ResultListText());
    EXPECT_EQ(lines.size(), 3u) << ResultListText();
    EXPECT_EQ(library.resultCount, 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Url("127.0.0.1", unhashed)), 1);
    EXPECT_EQ(ResultListText().find("sunset again.jpg"), std::string::npos);

    // The cache holds each picture once: the copy is gone from disk too.
    std::multiset<std::string> stored;
    for (const std::string& path : library.DownloadedFiles())
        stored.insert(test::ReadAll(path));
    EXPECT_EQ(stored, (std::multiset<std::string>{a, b, cached}));
    size_t pictures = 0;
    for (const std::string& name : test::ListFolder(downloadFolder))
        pictures += name.rfind("filelist", 0) == 0 ? 0 : 1;
    EXPECT_EQ(pictures, 3u);
    // Each refusal has its line, the first three of a kind one by one and
    // the rest summed up.
    const std::string log = GetLog();
    size_t refusalLines = 0;
    for (const std::string& line : SplitCrLf(log))
        refusalLines += line.find(": duplicate of ") != std::string::npos || line.find(": same picture as ") != std::string::npos;
    EXPECT_EQ(refusalLines, 3u) << log;
    EXPECT_NE(log.find("4 results refused as duplicate in this search (1 not logged one by one)\r\n"),
              std::string::npos) << log;
    // Whichever copy came first, two pictures are new and four copies are not.
    EXPECT_EQ(DescribeResults(search.LastResults()), "2 kept, 4 duplicates");
}

TEST_F(NetSearchTest, BodyLargerThanMaxSizeIsAbandonedAndDeleted)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    // The hit announces 1000 bytes; the server sends 30000, more than maxSizeKb.
    Offer(0, "127.0.0.1", {{1, "sunset liar.jpg", std::string(1000, 'x')}},
          {{1, "sunset liar.jpg", std::string(30000, 'x')}});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    EXPECT_EQ(http.Requests(), 1);
    EXPECT_TRUE(library.DownloadedFiles().empty());
    EXPECT_FALSE(test::FileExists(downloadFolder + "/1_sunset liar.jpg"));
    const std::string log = GetLog();
    EXPECT_NE(log.find("download too large, abandoned\r\n"), std::string::npos) << log;
    // Event 11 without 9: every event 9 logs "download completed", and the
    // node logs "Start download" when it creates the file (event 15).
    EXPECT_EQ(log.find("download completed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Start download"), std::string::npos) << log;
    EXPECT_EQ(log.find("Downloading: "), std::string::npos) << log;
}

// A download cut off after its file was created (here: the peer stalls and
// the connection ends through inactivity) leaves no partial file behind.
TEST_F(NetSearchTest, CutDownloadLeavesNoPartialFile)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    test::HttpServerOptions stall;
    stall.stallAfterBytes = 10;
    http.SetOptions(stall);
    Offer(0, "127.0.0.1", {{1, "sunset slow.jpg", std::string(3000, 's')}});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    EXPECT_EQ(http.Requests(), 1);
    EXPECT_TRUE(library.DownloadedFiles().empty());
    EXPECT_FALSE(test::FileExists(downloadFolder + "/1_sunset slow.jpg"));
    const std::string log = GetLog();
    EXPECT_NE(log.find("Start download"), std::string::npos) << log;
    EXPECT_EQ(log.find("download completed"), std::string::npos) << log;
}

TEST_F(NetSearchTest, NoKeywordsAndNoExtension)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords.reset(); // never set: a full stop stands for the keywords
    s.searchGif = false;
    library.SetSettings(s);
    Offer(0, "127.0.0.1", {});
    // What an earlier version left in the picture folder goes at the start.
    MakeFolders(downloadFolder);
    test::WriteFile(downloadFolder + "/filelist-77", "http://1.2.3.4:5/get/1/a.jpg\r\n");
    StartConnected();
    EXPECT_FALSE(test::FileExists(downloadFolder + "/filelist-77"));
    RunOneSearch({". jpg"});
    for (const auto& peer : peers) {
        test::WaitUntil([&] { return !peer->QueryTexts().empty(); });
        EXPECT_EQ(peer->QueryTexts(), std::vector<std::string>{". jpg"});
    }

    // No extension at all: no query, an empty result list, and the search
    // still ends properly.
    s.searchJpg = false;
    library.SetSettings(s);
    for (const std::string& name : test::ListFolder(downloadFolder))
        std::remove((downloadFolder + "/" + name).c_str());
    RunOneSearch({});
    EXPECT_EQ(search.QueriesStarted(), 1);
    EXPECT_EQ(ResultListText(), "");
    EXPECT_TRUE(test::ListFolder(downloadFolder).empty()) << "no result list in the picture folder";
    const std::string log = GetLog();
    EXPECT_NE(log.find("End of search\r\n"), log.rfind("End of search\r\n"));
}

TEST_F(NetSearchTest, ResultListThatCannotBeCreatedEndsTheSearch)
{
    search.SetTempFolder("/proc/lumora-no-such-folder");
    Offer(0, "127.0.0.1", {{1, "sunset a.jpg", Fixture("quad.gif")}});
    StartConnected();
    library.resultCount = 5;
    ASSERT_TRUE(search.StartSearch());
    ASSERT_TRUE(test::WaitUntil([&] { return search.RunningSearches() == 0; }));
    EXPECT_EQ(search.QueriesStarted(), 0);
    EXPECT_EQ(library.resultCount, 0);
    const std::string log = GetLog();
    EXPECT_NE(log.find("Start search "), std::string::npos);
    EXPECT_EQ(log.find("End of search"), std::string::npos);
}

TEST_F(NetSearchTest, FewerThanFourConnectionsStartNoSearch)
{
    StartConnected(3);
    EXPECT_FALSE(search.StartSearch());
    EXPECT_EQ(search.RunningSearches(), 0);
    EXPECT_TRUE(search.IsConnected());
}

TEST_F(NetSearchTest, StopEndsASearchDuringItsListeningTime)
{
    Offer(0, "127.0.0.1", {});
    StartConnected();
    std::atomic<bool> stopping{false};
    searchClock.SetGate([&] { return stopping.load(); });
    ASSERT_TRUE(search.StartSearch());
    ASSERT_TRUE(test::WaitUntil([&] { return searchClock.ListenSleeps() > 0; }));
    stopping = true;
    auto stopped = std::async(std::launch::async, [&] { search.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(search.RunningSearches(), 0);
    EXPECT_LT(searchClock.ListenSleeps(), CNetSearch::kListenSteps);
    EXPECT_FALSE(node.IsRunning());
}

TEST_F(NetSearchTest, StopEndsASearchWaitingForAStalledDownload)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    test::HttpServerOptions stall;
    stall.stallAfterBytes = 10;
    http.SetOptions(stall);
    Offer(0, "127.0.0.1", {{1, "sunset slow.jpg", std::string(3000, 's')}});
    StartConnected();
    searchClock.SetGate([&] { return search.HitsReceived() >= 1; });
    ASSERT_TRUE(search.StartSearch());
    ASSERT_TRUE(test::WaitUntil([&] { return http.Requests() >= 1; }));
    auto stopped = std::async(std::launch::async, [&] { search.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(search.RunningSearches(), 0);
    EXPECT_TRUE(library.DownloadedFiles().empty());
}

// One line whose download cannot even start (port 0) must not cost the
// files after it.
TEST_F(NetSearchTest, HitThatCannotStartIsSkipped)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "zero sunset";
    s.searchGif = false;
    library.SetSettings(s);
    const std::string gif = Fixture("quad.gif");
    Offer(0, "127.0.0.1", {{1, "zero.jpg", gif}});
    test::UltrapeerOptions portZero;
    portZero.files = offered[0];
    portZero.hitPort = 0;
    peers[0]->SetOptions(portZero);
    std::vector<TestFile> good;
    // Every picture differs (results with the same content are listed once).
    // One host: the bound per host counts the line that cannot start too.
    for (uint32_t i = 0; i + 1 < uint32_t(CNetSearch::kMaxResultsPerHost); ++i)
        good.push_back({10 + i, "sunset " + std::to_string(i) + ".jpg", gif + std::string(i + 1, '\0')});
    Offer(1, "127.0.0.1", good);
    // Both queries go out at once: the line that cannot start comes first
    // because the second peer answers only after the first one's hit.
    test::UltrapeerOptions after = peers[1]->Options();
    after.answerQueriesWhen = [this] { return search.HitsReceived() >= 1; };
    peers[1]->SetOptions(after);

    StartConnected();
    RunOneSearch({"zero jpg", "sunset jpg"});

    const std::vector<std::string> lines = SplitCrLf(ResultListText());
    ASSERT_EQ(lines.size(), good.size() + 1);
    EXPECT_NE(lines[0].find(":0/get/1/zero.jpg"), std::string::npos) << lines[0];
    EXPECT_EQ(library.DownloadedFiles().size(), good.size());
    EXPECT_EQ(http.FilesServed(), int(good.size()));
    EXPECT_NE(GetLog().find("download cannot start\r\n"), std::string::npos);
}

// A server that sends a trickle is cut off by the rate rule long before the
// stall rule would see it, and the pass ends.
TEST_F(NetSearchTest, TricklingServerIsCancelled)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    s.maxSizeKb = 200;
    library.SetSettings(s);
    test::HttpServerOptions drip;
    drip.dripBytes = 16;
    drip.dripIntervalMs = 5;
    http.SetOptions(drip);
    Offer(0, "127.0.0.1", {{1, "sunset drip.jpg", std::string(100000, 'd')}});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    EXPECT_TRUE(library.DownloadedFiles().empty());
    EXPECT_FALSE(test::FileExists(downloadFolder + "/1_sunset drip.jpg"));
    const std::string log = GetLog();
    EXPECT_NE(log.find("download too slow, cancelled\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("download stalled"), std::string::npos) << log;
    EXPECT_TRUE(test::WaitUntil([&] { return http.CutOffs() == 1; }));
}

// Announced hashes are only claims: a peer offering many pictures, or one
// picture under many hashes and numbers, fills only a bounded part of the list.
TEST_F(NetSearchTest, ResultsBoundedPerHostAndPerNameAndSize)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    const std::string gif = Fixture("quad.gif");
    std::vector<TestFile> many;
    for (uint32_t i = 0; i < 12; ++i)
        many.push_back({10 + i, "sunset " + std::to_string(i) + ".jpg", gif + std::string(i + 1, '\0')});
    Offer(0, "127.0.0.1", many);
    // Same name and size, every one with a hash of its own; nothing listens
    // on 127.0.0.4, so their downloads fail at once.
    std::vector<TestFile> copies;
    for (uint32_t i = 0; i < 5; ++i) {
        std::string content = gif + "copy";
        content.back() = char('a' + i);
        copies.push_back({30 + i, "Sunset Copy.jpg", content});
    }
    Offer(1, "127.0.0.4", copies);

    StartConnected();
    RunOneSearch({"sunset jpg"});

    const std::vector<std::string> lines = SplitCrLf(ResultListText());
    const auto count = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count("http://127.0.0.1:"), CNetSearch::kMaxResultsPerHost);
    EXPECT_EQ(count("/Sunset Copy.jpg"), CNetSearch::kMaxResultsPerNameAndSize);
    EXPECT_EQ(lines.size(), size_t(CNetSearch::kMaxResultsPerHost + CNetSearch::kMaxResultsPerNameAndSize));
    EXPECT_EQ(library.resultCount, int(lines.size()));
}

// A pass whose lines keep failing slowly ends after ten minutes in all:
// the line after the one running then is never tried.
TEST_F(NetSearchTest, DownloadPassEndsAfterTenMinutes)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    test::HttpServerOptions stall;
    stall.stallAfterBytes = 10;
    http.SetOptions(stall);
    Offer(0, "127.0.0.1", {{1, "sunset slow.jpg", std::string(3000, 's')}});
    // Another server, on another address, for the next line.
    test::HttpServerOptions other;
    other.address = "127.0.0.3";
    test::TestHttpServer next(other);
    const TestFile fine{2, "sunset fine.jpg", Fixture("quad.gif")};
    next.AddFile(fine);
    test::UltrapeerOptions second;
    second.files = {fine};
    second.hitHost = "127.0.0.3";
    second.hitPort = next.Port();
    second.answerQueriesWhen = [this] { return search.HitsReceived() >= 1; };
    peers[1]->SetOptions(second);

    StartConnected();
    searchClock.SetGate([&] { return search.HitsReceived() >= 2; });
    ASSERT_TRUE(search.StartSearch());
    ASSERT_TRUE(test::WaitUntil([&] { return http.Requests() >= 1; })) << "the first line's download runs";
    searchClock.Inner().AdvanceMs(CNetSearch::kDownloadPassMs);
    ASSERT_TRUE(test::WaitUntil([&] { return search.RunningSearches() == 0; }));
    EXPECT_EQ(next.Requests(), 0) << "tried after the pass ran out of time";
    EXPECT_TRUE(library.DownloadedFiles().empty());
    const std::string log = GetLog();
    EXPECT_NE(log.find("download pass out of time, ended\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("End of search\r\n"), std::string::npos);
}

// Searches that outlast their period do not pile up.
TEST_F(NetSearchTest, AtMostTwoSearchesRun)
{
    Offer(0, "127.0.0.1", {});
    StartConnected();
    std::atomic<bool> release{false};
    searchClock.SetGate([&] { return release.load(); });
    ASSERT_TRUE(search.StartSearch());
    ASSERT_TRUE(search.StartSearch());
    EXPECT_FALSE(search.StartSearch()) << "a third search while two run";
    EXPECT_EQ(search.RunningSearches(), 2);
    release = true;
    ASSERT_TRUE(test::WaitUntil([&] { return search.RunningSearches() == 0; }, std::chrono::seconds(90)));
    EXPECT_TRUE(search.StartSearch()) << "the due search starts once they ended; connected "
                                      << node.GetConnectedCount() << ", timed out " << node.TimedOutCount();
    search.Stop(); // while the gate's flag still lives
}

// A hit naming this machine is never fetched: no request reaches the server
// on 127.0.0.1. Hosts from the cache file are still used.
TEST_F(NetSearchTest, HitNamingALocalAddressIsNeverFetched)
{
    ::unsetenv("LUMORA_ALLOW_LOOPBACK_PEERS");
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    Offer(0, "127.0.0.1", {{1, "sunset home.jpg", Fixture("quad.gif")}});
    StartConnected();
    RunOneSearch({"sunset jpg"});
    EXPECT_EQ(SplitCrLf(ResultListText()).size(), 1u);
    EXPECT_EQ(http.Connections(), 0);
    EXPECT_TRUE(library.DownloadedFiles().empty());
}

TEST_F(NetSearchTest, StartMakesTheHostCacheAndFillsItFromAGWebCache)
{
    test::TestGWebCache gwc;
    std::string answer = "I|pong|Test 1|gnutella\r\n";
    for (const auto& peer : peers)
        answer += "H|127.0.0.1:" + std::to_string(peer->Port()) + "|30\r\n";
    gwc.SetAnswer("200 OK", answer);
    test::WriteFile(root + "/gwebcaches.txt", "# test\n" + gwc.Url() + "\n");
    search.SetGWebCacheList(root + "/gwebcaches.txt");

    ASSERT_FALSE(test::FileExists(settingsFolder + "/cache"));
    ASSERT_TRUE(search.Start(library));
    EXPECT_TRUE(test::FileExists(settingsFolder + "/cache"));
    ASSERT_TRUE(test::WaitUntil([&] { return search.BootstrapOutcome() >= 0; }));
    EXPECT_EQ(search.BootstrapOutcome(), int(CHostCacheBootstrap::Outcome::Added));
    ASSERT_EQ(gwc.Targets().size(), 1u);
    EXPECT_NE(gwc.Targets()[0].find("?get=1&net=gnutella&client=LUMO&version="), std::string::npos);
    // The node takes the new hosts while it runs.
    EXPECT_TRUE(test::WaitUntil([&] { return node.GetConnectedCount() >= kPeers; }));
    EXPECT_EQ(search.StartError(), "");
}

TEST_F(NetSearchTest, UnreadableHostCacheKeepsTheNodeOffline)
{
    search.SetSettingsFolder("/proc/lumora-no-such-folder");
    EXPECT_FALSE(search.Start(library));
    EXPECT_EQ(search.StartError(), "Error loading the host cache file!");
    EXPECT_FALSE(node.IsRunning());
    EXPECT_FALSE(search.StartSearch());
}

TEST_F(NetSearchTest, AddDownloadedFileKeepsTheCacheBounded)
{
    WriteHostCache(0);
    ASSERT_TRUE(search.Start(library));
    MakeFolders(downloadFolder);
    auto file = [&](int i) {
        const std::string path = downloadFolder + "/f" + std::to_string(i);
        test::WriteFile(path, "x");
        return path;
    };
    struct Case {
        const char* what;
        int max;
        int before;
        size_t after;
        bool oldestDeleted;
    };
    for (const Case c : {Case{"over the maximum", 3, 4, 4, true}, Case{"at the maximum", 3, 3, 4, false},
                         Case{"lowered maximum shrinks by one", 10, 101, 101, true},
                         Case{"empty", 0, 0, 1, false}}) {
        SearchSettings s = library.GetSearchSettings();
        s.cacheMaxFiles = c.max;
        library.SetSettings(s);
        std::vector<std::string> files;
        for (int i = 0; i < c.before; ++i)
            files.push_back(file(i));
        library.SetDownloadedFiles(files);
        const std::string added = file(1000);
        search.AddDownloadedFile(added);
        const auto now = library.DownloadedFiles();
        EXPECT_EQ(now.size(), c.after) << c.what;
        EXPECT_EQ(now.back(), added) << c.what;
        if (c.before > 0) {
            EXPECT_EQ(test::FileExists(files.front()), !c.oldestDeleted) << c.what;
        }
    }

    // The oldest file is gone already: its entry goes all the same.
    library.SetDownloadedFiles({downloadFolder + "/missing", file(1), file(2)});
    SearchSettings s = library.GetSearchSettings();
    s.cacheMaxFiles = 1;
    library.SetSettings(s);
    search.AddDownloadedFile(file(3));
    EXPECT_EQ(library.DownloadedFiles(), (std::vector<std::string>{downloadFolder + "/f1", downloadFolder + "/f2",
                                                                   downloadFolder + "/f3"}));

    // A name that comes again (the counter restarts each run) keeps one
    // entry, and the new file is not deleted as the old one's entry ages.
    library.SetDownloadedFiles({file(7), file(8)});
    s.cacheMaxFiles = 5;
    library.SetSettings(s);
    search.AddDownloadedFile(file(7));
    EXPECT_EQ(library.DownloadedFiles(), (std::vector<std::string>{downloadFolder + "/f8", downloadFolder + "/f7"}));
    EXPECT_TRUE(test::FileExists(downloadFolder + "/f7"));
}

// A GIF whose header names this size (what the header check reads), made
// unique by `salt`.
std::string GifOfSize(int width, int height, char salt = 0)
{
    std::string gif = Fixture("quad.gif");
    gif[6] = char(width & 0xFF);
    gif[7] = char(width >> 8);
    gif[8] = char(height & 0xFF);
    gif[9] = char(height >> 8);
    return gif + salt;
}

// A peer announces the hash of a picture an honest peer has and sends other
// bytes. Its copy goes; the honest copy is fetched in the same search, and
// a search where only the liar answered does not stop a later one.
TEST_F(NetSearchTest, LiarDoesNotStopTheHonestCopy)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    const std::string honest = Fixture("quad.gif");
    const std::string junk = GifOfSize(32, 24, 'j');
    // One hit lists the liar first, so its line is tried first.
    Offer(0, "127.0.0.1", {{1, "sunset liar.jpg", honest}, {2, "sunset honest.jpg", honest}},
          {{1, "sunset liar.jpg", junk}, {2, "sunset honest.jpg", honest}});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    EXPECT_EQ(SplitCrLf(ResultListText()).size(), 1u) << "one line per picture";
    const std::vector<std::string> files = library.DownloadedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::ReadAll(files[0]), honest);
    EXPECT_EQ(files[0].substr(files[0].rfind('_') + 1), "sunset honest.jpg");
    for (const std::string& name : test::ListFolder(downloadFolder))
        EXPECT_EQ(name.find("liar"), std::string::npos) << name;
    EXPECT_NE(GetLog().find("sunset liar.jpg: not the announced picture, deleted\r\n"), std::string::npos)
        << GetLog();
    const ResultCounts counts = search.LastResults();
    EXPECT_EQ(counts.kept, 1);
    EXPECT_EQ(counts.notAnnounced, 1);
    EXPECT_EQ(counts.duplicates, 0) << "the copy kept aside was fetched";
    EXPECT_EQ(http.Requests(), 2);
}

TEST_F(NetSearchTest, ALaterSearchFetchesWhatALiarSpoilt)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    const std::string honest = Fixture("quad.gif");
    Offer(0, "127.0.0.1", {{1, "sunset liar.jpg", honest}}, {{1, "sunset liar.jpg", GifOfSize(32, 24, 'j')}});
    StartConnected();
    RunOneSearch({"sunset jpg"});
    EXPECT_TRUE(library.DownloadedFiles().empty());

    Offer(0, "127.0.0.1", {{2, "sunset honest.jpg", honest}});
    RunOneSearch({"sunset jpg"});
    const std::vector<std::string> files = library.DownloadedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::ReadAll(files[0]), honest);
}

// Downloads that are no picture, or a picture too small for the screen, are
// deleted with the reason in the log and in the results line.
TEST_F(NetSearchTest, DownloadsThatAreNoPictureOrTooSmallAreDeleted)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    s.minPictureWidth = 960;
    s.minPictureHeight = 540;
    library.SetSettings(s);
    const std::string html = "<!DOCTYPE html><html><body>Not found</body></html>";
    Offer(0, "127.0.0.1",
          {{1, "sunset page.jpg", html},
           {2, "sunset small.jpg", GifOfSize(200, 150)},
           {3, "sunset narrow.jpg", GifOfSize(959, 2000)},
           {4, "sunset fits.jpg", GifOfSize(960, 540)}});

    StartConnected();
    RunOneSearch({"sunset jpg"});

    const std::vector<std::string> files = library.DownloadedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].rfind('_') + 1), "sunset fits.jpg");
    const std::string log = GetLog();
    EXPECT_NE(log.find("sunset page.jpg: not a picture, deleted\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sunset small.jpg: too small (200 x 150), deleted\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sunset narrow.jpg: too small (959 x 2000), deleted\r\n"), std::string::npos) << log;
    std::vector<std::string> present = test::ListFolder(downloadFolder);
    EXPECT_EQ(present, std::vector<std::string>{"4_sunset fits.jpg"}) << "only the picture that fits";
    const ResultCounts counts = search.LastResults();
    EXPECT_EQ(DescribeResults(counts), "1 kept, 1 not a picture, 2 too small");
}

// A server that hands out every file in 512 KiB parts: a 3 MB picture
// arrives whole, one too small costs only its first bytes and is never
// fetched again, and a part whose range is wrong ends only its download.
TEST_F(NetSearchTest, PicturesInPartsAndTheirHeadersFirst)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    s.maxSizeKb = 4096;
    s.minPictureWidth = 960;
    s.minPictureHeight = 540;
    library.SetSettings(s);
    const auto padded = [](std::string picture, size_t size) {
        for (size_t i = picture.size(); i < size; ++i)
            picture.push_back(char(i * 131 + i / 4099));
        return picture;
    };
    const TestFile big{1, "sunset big.jpg", padded(GifOfSize(1920, 1080), 3 * 1024 * 1024)};
    const TestFile small{2, "sunset small.jpg", padded(GifOfSize(200, 150, 's'), 600 * 1024)};
    const TestFile broken{3, "sunset broken.jpg", padded(GifOfSize(1920, 1080, 'b'), 1536 * 1024)};
    test::HttpServerOptions parts;
    parts.partSize = 512 * 1024;
    parts.skewRangeFor = "broken";
    http.SetOptions(parts);
    Offer(0, "127.0.0.1", {big, small});
    StartConnected();
    RunOneSearch({"sunset jpg"});

    const std::vector<std::string> files = library.DownloadedFiles();
    ASSERT_EQ(files.size(), 1u) << GetLog();
    EXPECT_TRUE(test::ReadAll(files[0]) == big.content) << "byte-identical";
    EXPECT_LE(http.BodyBytesSent("small"), long(CNetSearch::kHeadFirstBytes));
    EXPECT_NE(GetLog().find("sunset small.jpg: too small (200 x 150) (from its first bytes), deleted\r\n"),
              std::string::npos) << GetLog();
    EXPECT_EQ(search.LastResults().tooSmall, 1);
    EXPECT_EQ(test::ListFolder(downloadFolder), std::vector<std::string>{"1_sunset big.jpg"});

    // The next search lists neither; the broken one is fetched and ends alone.
    Offer(0, "127.0.0.1", {small, {4, "sunset fits.jpg", GifOfSize(960, 540, 'f')}, broken});
    const long smallBytes = http.BodyBytesSent("small");
    RunOneSearch({"sunset jpg"});
    EXPECT_EQ(http.BodyBytesSent("small"), smallBytes) << "no refetch";
    EXPECT_EQ(search.LastResults().refusedBefore, 1);
    EXPECT_NE(GetLog().find("Content-Range starts at 16385, not at 16384, download ended\r\n"), std::string::npos)
        << GetLog();
    EXPECT_EQ(library.DownloadedFiles().size(), 2u) << "the search went on after the broken download";
    for (const std::string& name : test::ListFolder(downloadFolder))
        EXPECT_EQ(name.find("broken"), std::string::npos) << name;

    // "Smallest picture" lowered: the small one is fetched and kept.
    s.minPictureWidth = 100;
    s.minPictureHeight = 100;
    library.SetSettings(s);
    search.ForgetRefusedPictures();
    // (Listed again; the pass then passes over the peer whose download just failed.)
    Offer(0, "127.0.0.1", {small});
    RunOneSearch({"sunset jpg"});
    EXPECT_EQ(search.LastResults().refusedBefore, 0);
    EXPECT_NE(ResultListText().find(Url("127.0.0.1", small)), std::string::npos) << GetLog();
}

// A peer that ignores the range is read only as far as the header, and a
// JPEG whose size comes late is read on in steps up to the limit.
TEST_F(NetSearchTest, HeadCheckOnServersThatIgnoreTheRange)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    s.maxSizeKb = 4096;
    s.minPictureWidth = 960;
    s.minPictureHeight = 540;
    library.SetSettings(s);
    library.jpegHeaderAt = 100 * 1024;
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE1", 4) + std::string(400 * 1024, 'e');
    Offer(0, "127.0.0.1",
          {{1, "sunset late.jpg", jpeg},
           {2, "sunset small.jpg", GifOfSize(200, 150) + std::string(300 * 1024, 's')}});
    StartConnected();
    RunOneSearch({"sunset jpg"});

    const std::string log = GetLog();
    EXPECT_NE(log.find("too small (200 x 150) after 16384 bytes, download ended\r\n"), std::string::npos) << log;
    EXPECT_EQ(library.largestHead, CNetSearch::kHeadMaxBytes);
    const std::vector<std::string> files = library.DownloadedFiles();
    ASSERT_EQ(files.size(), 1u) << log;
    EXPECT_EQ(test::ReadAll(files[0]), jpeg);
}

// A new run's counter starts again at 1, and the announced names come again:
// the pictures of the last run stay as they are, and the new ones take the
// next free numbers.
TEST_F(NetSearchTest, ARestartKeepsThePicturesOfTheLastRun)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    MakeFolders(downloadFolder);
    const std::vector<std::string> kept = {downloadFolder + "/1_sunset a.jpg", downloadFolder + "/2_sunset b.jpg"};
    test::WriteFile(kept[0], "kept a");
    test::WriteFile(kept[1], "kept b");
    library.SetDownloadedFiles(kept);
    const std::string gif = Fixture("quad.gif");
    Offer(0, "127.0.0.1", {{1, "sunset a.jpg", gif}, {2, "sunset b.jpg", gif + '\1'}});
    StartConnected();
    RunOneSearch({"sunset jpg"});

    EXPECT_EQ(test::ReadAll(kept[0]), "kept a");
    EXPECT_EQ(test::ReadAll(kept[1]), "kept b");
    EXPECT_EQ(library.DownloadedFiles(),
              (std::vector<std::string>{kept[0], kept[1], downloadFolder + "/2_sunset a.jpg",
                                        downloadFolder + "/3_sunset b.jpg"}));
    EXPECT_EQ(test::ReadAll(downloadFolder + "/2_sunset a.jpg"), gif);
    EXPECT_EQ(test::ReadAll(downloadFolder + "/3_sunset b.jpg"), gif + '\1');
}

// A picture the user deleted is not listed when offered again, nor kept when
// it comes without a hash; the list survives a restart.
TEST_F(NetSearchTest, ADeletedPictureNeverComesBack)
{
    SearchSettings s = library.GetSearchSettings();
    s.keywords = "sunset";
    s.searchGif = false;
    library.SetSettings(s);
    const std::string picture = Fixture("quad.gif");
    Offer(0, "127.0.0.1", {{1, "sunset a.jpg", picture}});
    StartConnected();
    RunOneSearch({"sunset jpg"});
    ASSERT_EQ(library.DownloadedFiles().size(), 1u);
    const std::string path = library.DownloadedFiles()[0];
    ASSERT_TRUE(search.RecordDeletedPicture(path));
    std::remove(path.c_str());
    library.SetDownloadedFiles({});

    TestFile unhashed{3, "sunset unhashed.jpg", picture};
    unhashed.urn = "-";
    Offer(0, "127.0.0.1", {{2, "sunset again.jpg", picture}, unhashed});
    RunOneSearch({"sunset jpg"});
    EXPECT_EQ(ResultListText().find("sunset again.jpg"), std::string::npos) << ResultListText();
    EXPECT_TRUE(library.DownloadedFiles().empty());
    EXPECT_NE(GetLog().find("sunset unhashed.jpg: deleted before, deleted\r\n"), std::string::npos) << GetLog();
    EXPECT_EQ(search.LastResults().deleted, 2);
    EXPECT_EQ(search.LastSearchExplanation(), "2 found, all deleted before");

    search.Stop();
    CDeletedPictures reread;
    EXPECT_TRUE(reread.Load(settingsFolder + "/deleted-pictures"));
    EXPECT_TRUE(reread.Contains(Sha1Urn(picture.data(), picture.size())));
}

// A UDP host cache on 127.0.0.1 that answers each ping carrying `SCP` with
// a pong whose `IPP` names the test ultrapeers.
class AnsweringUdpHostCache {
public:
    explicit AnsweringUdpHostCache(std::vector<PackedHost> hosts)
        : hosts_(std::move(hosts))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~AnsweringUdpHostCache()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Name() const { return "127.0.0.1:" + std::to_string(port_); }
    int PingsWithScp() const { return pingsWithScp_; }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            char buffer[4096];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 23 || buffer[16] != 0x00)
                continue;
            std::vector<GgepExtension> ggep;
            ParseGgep(reinterpret_cast<const uint8_t*>(buffer) + 23, size_t(n) - 23, ggep);
            if (ggep.empty() || ggep[0].id != "SCP")
                continue;
            ++pingsWithScp_;
            std::string payload = std::string("\xD2\x04\x7F\x00\x00\x01", 6) + std::string(8, '\0');
            payload += BuildGgep({{"IPP", PackIpp(hosts_)}});
            const std::string pong = test::MakeDescriptorBytes(reinterpret_cast<const uint8_t*>(buffer), 0x01, 1, 0, payload);
            ::sendto(fd_, pong.data(), pong.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }

    std::vector<PackedHost> hosts_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> pingsWithScp_{0};
    std::thread thread_;
};

// A user whose host cache and GWebCaches give nothing still gets online: a
// UDP host cache names ultrapeers and the node connects to them.
TEST_F(NetSearchTest, AUdpHostCacheBringsTheNodeOnline)
{
    std::vector<PackedHost> hosts;
    for (const auto& peer : peers)
        hosts.push_back({::inet_addr("127.0.0.1"), uint16_t(peer->Port())});
    AnsweringUdpHostCache uhc(hosts);
    test::WriteFile(root + "/uhcs.txt", "# test\n" + uhc.Name() + "\n");
    search.SetUdpHostCacheList(root + "/uhcs.txt");
    WriteHostCache(0);

    ASSERT_TRUE(search.Start(library));
    ASSERT_TRUE(test::WaitUntil([&] { return node.GetConnectedCount() >= kPeers; }, std::chrono::seconds(60)))
        << node.GetConnectedCount() << "\n" << GetLog();
    EXPECT_GE(uhc.PingsWithScp(), 1);
    EXPECT_NE(GetLog().find("Asking UDP host cache " + uhc.Name()), std::string::npos);
    // Connected, with fewer fresh hosts than it would like: the peers' pongs
    // bring more, and the cache is asked no more for a minute and longer.
    const int pings = uhc.PingsWithScp();
    const uint32_t connectedAt = nodeClock.TickMs();
    ASSERT_TRUE(test::WaitUntil([&] { return nodeClock.TickMs() - connectedAt > 4 * CUdpHostCache::kPingGapMs; }));
    ASSERT_GE(node.GetConnectedCount(), 1);
    EXPECT_EQ(uhc.PingsWithScp(), pings);
    search.Stop();
}

// Without a network no cache is asked, neither UDP nor GWebCache, and the
// log says so; once it is back the UDP caches are asked, and the GWebCaches
// only after each of them had its turn.
TEST_F(NetSearchTest, WithoutANetworkNoCacheIsAskedUntilItIsBack)
{
    AnsweringUdpHostCache uhc({});
    test::WriteFile(root + "/uhcs.txt", uhc.Name() + "\n");
    search.SetUdpHostCacheList(root + "/uhcs.txt");
    test::TestGWebCache gwc;
    gwc.SetAnswer("200 OK", "I|pong|Test 1|gnutella\r\n");
    test::WriteFile(root + "/gwebcaches.txt", gwc.Url() + "\n");
    search.SetGWebCacheList(root + "/gwebcaches.txt");
    std::atomic<bool> network{false};
    search.SetNetworkProbe([&] { return network.load(); });
    WriteHostCache(0);

    ASSERT_TRUE(search.Start(library));
    EXPECT_FALSE(search.HasNetwork());
    const uint32_t startedAt = nodeClock.TickMs();
    ASSERT_TRUE(test::WaitUntil([&] { return nodeClock.TickMs() - startedAt > 10 * CUdpHostCache::kPingGapMs; }));
    EXPECT_EQ(uhc.PingsWithScp(), 0);
    EXPECT_TRUE(gwc.Targets().empty());
    EXPECT_NE(GetLog().find("No network"), std::string::npos);

    network = true;
    ASSERT_TRUE(test::WaitUntil([&] { return search.BootstrapOutcome() >= 0; }));
    EXPECT_GE(uhc.PingsWithScp(), 1);
    EXPECT_EQ(gwc.Targets().size(), 1u);
    search.Stop();
}

TEST(SearchQueries, KeywordsAndExtensions)
{
    EXPECT_EQ(QueryTexts("sunset  beach", "jpg"), (std::vector<std::string>{"sunset jpg", "beach jpg"}));
    EXPECT_EQ(QueryTexts("  sunset ", "pcx"), (std::vector<std::string>{"sunset pcx"}));
    EXPECT_EQ(QueryTexts("", "jpg"), (std::vector<std::string>{"jpg"}));
    EXPECT_EQ(QueryTexts("   ", "gif"), (std::vector<std::string>{"gif"}));
    EXPECT_EQ(QueryTexts(".", "jpg"), (std::vector<std::string>{". jpg"}));
    const auto longOne = QueryTexts(std::string(2000, 'k'), "jpg");
    ASSERT_EQ(longOne.size(), 1u);
    EXPECT_EQ(longOne[0].size(), CNetSearch::kMaxQueryText);
    EXPECT_EQ(longOne[0].substr(longOne[0].size() - 4), " jpg");
}

} // namespace
} // namespace lumora
