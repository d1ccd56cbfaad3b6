// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGWebCacheClient.h"
#include "CHostCacheBootstrap.h"
#include "Clock.h"
#include "GWebCacheResponse.h"
#include "TempXdg.h"
#include "TestFiles.h"
#include "TestGWebCache.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>

namespace lumora {
namespace {

using test::ReadAll;
using test::WriteFile;

// One cache body with its expected verdict. Hosts are written as "address:port/age".
struct ParseCase {
    const char* what;
    std::string body;
    GWebCacheAnswer answer;
    std::vector<std::string> hosts; // "a.b.c.d:port/age"
};

class ParseAnswer : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAnswer, HostsAndVerdict)
{
    const ParseCase& c = GetParam();
    const GWebCacheResult result = ParseGWebCacheResponse(c.body);
    // Both enums are cast to int so a mismatch prints as a number.
    EXPECT_EQ(int(result.answer), int(c.answer)) << c.what;
    std::vector<std::string> hosts;
    // All three fields go into one string, so one vector comparison checks them together.
    for (const auto& h : result.hosts)
        hosts.push_back(h.address + ":" + std::to_string(h.port) + "/" + std::to_string(h.ageSeconds));
    EXPECT_EQ(hosts, c.hosts) << c.what;
}

// The parser accepts "H|" and "h|" lines, bare "a.b.c.d:port" lines, and CRLF, LF or lone CR line
// ends, including a last line with no end. A missing age reads as 0, and extra fields or
// non-numeric ages are ignored ("|0|x" gives 0). "I|" and "U|" lines give no hosts. Only info
// lines gives NoHosts. Any ERROR line gives Error and drops hosts already read. HTML or an empty
// body gives Garbage.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseAnswer,
    ::testing::Values(
        ParseCase{"v2 with CRLF", "I|pong|X 1.0|gnutella\r\nH|1.2.3.4:6346|120\r\nH|5.6.7.8:1|0|x\r\nU|http://c/|5\r\n",
                  GWebCacheAnswer::Hosts, {"1.2.3.4:6346/120", "5.6.7.8:1/0"}},
        ParseCase{"LF only", "H|1.2.3.4:6346|7\nH|2.3.4.5:6347\n", GWebCacheAnswer::Hosts,
                  {"1.2.3.4:6346/7", "2.3.4.5:6347/0"}},
        ParseCase{"CR only, no final line end", "h|1.2.3.4:1|3\r9.9.9.9:99", GWebCacheAnswer::Hosts,
                  {"1.2.3.4:1/3", "9.9.9.9:99/0"}},
        ParseCase{"bare hosts (v1)", "1.2.3.4:6346\r\n5.6.7.8:6346\r\n", GWebCacheAnswer::Hosts,
                  {"1.2.3.4:6346/0", "5.6.7.8:6346/0"}},
        ParseCase{"info only", "I|pong|X 1.0|gnutella\r\nI|update|OK\r\n", GWebCacheAnswer::NoHosts, {}},
        ParseCase{"error", "ERROR: Network not supported\r\n", GWebCacheAnswer::Error, {}},
        ParseCase{"error after hosts", "H|1.2.3.4:1|1\r\nERROR\r\n", GWebCacheAnswer::Error, {}},
        ParseCase{"HTML", "<html><body>Not here</body></html>\n", GWebCacheAnswer::Garbage, {}},
        ParseCase{"empty", "", GWebCacheAnswer::Garbage, {}},
        ParseCase{"bad hosts skipped",
                  "H|1.2.3:1|1\nH|1.2.3.4:0|1\nH|1.2.3.4:70000|1\nH|256.1.1.1:1|1\nH|0.0.0.0:1|1\n"
                  "H|1.2.3.4:12a|1\nH|[::1]:5|1\nH| 4.3.2.1:80 |x\n",
                  GWebCacheAnswer::Hosts, {"4.3.2.1:80/0"}},
        ParseCase{"leading zeros are decimal", "H|010.001.0.09:6346|1\n", GWebCacheAnswer::Hosts, {"10.1.0.9:6346/1"}}));

TEST(ParseAnswer, CapsTheNumberOfHosts)
{
    std::string body;
    for (int i = 0; i < 1000; ++i)
        body += "H|1.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":6346|1\n";
    EXPECT_EQ(ParseGWebCacheResponse(body).hosts.size(), kMaxHostsPerAnswer);
}

TEST(GWebCacheClient, SendsTheGetRequestAndReadsTheAnswer)
{
    test::TestGWebCache cache;
    cache.SetAnswer("200 OK", "H|1.2.3.4:6346|10\r\n");
    const GWebCacheFetch fetch = CGWebCacheClient::Fetch(cache.Url(), "0.1.0", nullptr, 10);
    ASSERT_TRUE(fetch.answered) << fetch.error;
    EXPECT_EQ(fetch.httpStatus, 200);
    EXPECT_EQ(fetch.body, "H|1.2.3.4:6346|10\r\n");
    ASSERT_EQ(cache.Targets().size(), 1u);
    // Fetch appends get=1, net=gnutella, client=LUMO and the given version to the cache URL's
    // path.
    EXPECT_EQ(cache.Targets()[0], "/gwc.php?get=1&net=gnutella&client=LUMO&version=0.1.0");

    // A URL that already has a query keeps it, and the parameters follow with "&".
    EXPECT_EQ(CGWebCacheClient::RequestUrl("http://c/x.php?a=b", "1"),
              "http://c/x.php?a=b&get=1&net=gnutella&client=LUMO&version=1");
}

TEST(GWebCacheClient, NoAnswerAndOnlyWebSchemes)
{
    int port;
    {
        // The server is destroyed at the end of this block, so its port is known to have nothing
        // listening.
        test::TestGWebCache gone;
        port = gone.Port();
    }
    const GWebCacheFetch refused =
        CGWebCacheClient::Fetch("http://127.0.0.1:" + std::to_string(port) + "/", "1", nullptr, 5);
    EXPECT_FALSE(refused.answered);
    // A non-web scheme is refused without reading anything, so the body stays empty.
    const GWebCacheFetch file = CGWebCacheClient::Fetch("file:///etc/passwd", "1", nullptr, 5);
    EXPECT_FALSE(file.answered);
    EXPECT_TRUE(file.body.empty());
}

class Bootstrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = test::MakeTempFolder();
        config.hostCachePath = folder + "/cache";
        config.cacheListPath = folder + "/gwebcaches.txt";
        config.statePath = folder + "/gwebcache.state";
        config.version = "0.1.0";
    }
    // Each call builds a new object from the same config. State survives only through the files,
    // as it does across program restarts.
    CHostCacheBootstrap Make() { return CHostCacheBootstrap(clock, config); }

    std::string folder;
    CHostCacheBootstrap::Config config;
    ManualClock clock{1000, 1700000000};
};

TEST_F(Bootstrap, CreatesTheMissingHostCacheFileAndKeepsAnExistingOne)
{
    // The folder "sub" does not exist yet, so EnsureHostCacheFile has to create it too.
    config.hostCachePath = folder + "/sub/cache";
    auto bootstrap = Make();
    ASSERT_TRUE(bootstrap.EnsureHostCacheFile());
    EXPECT_EQ(ReadAll(config.hostCachePath), "");
    // A second call must leave an existing file's content as it is.
    WriteFile(config.hostCachePath, "1.2.3.4:1,0,0,5\r\n");
    ASSERT_TRUE(bootstrap.EnsureHostCacheFile());
    EXPECT_EQ(ReadAll(config.hostCachePath), "1.2.3.4:1,0,0,5\r\n");
}

TEST_F(Bootstrap, FreshHostMeansYoungerThanADay)
{
    const int64_t now = clock.Now();
    struct Case {
        int64_t lastSeen;
        bool fresh;
    };
    // Host lines read "addr:port,0,0,lastSeen", and the "garbage" line is skipped. A host is fresh
    // while now minus lastSeen is below 86400: 86399 is fresh, 86400 is not. A lastSeen in the
    // future or 0 is also not fresh.
    for (const Case c : {Case{now, true}, Case{now - 86399, true}, Case{now - 86400, false},
                         Case{now + 10, false} /* future: old, like the host cache */, Case{0, false}}) {
        WriteFile(config.hostCachePath, "garbage\r\n1.2.3.4:1,0,0," + std::to_string(c.lastSeen) + "\r\n");
        EXPECT_EQ(Make().HasFreshHost(), c.fresh) << c.lastSeen;
    }
}

TEST_F(Bootstrap, FillsTheHostCacheFromALoopbackCache)
{
    test::TestGWebCache cache;
    cache.SetAnswer("200 OK", "I|pong|T 1|gnutella\nH|1.2.3.4:6346|100\nH|5.6.7.8:6347\n");
    // Comment lines and blank lines in the cache list are skipped.
    WriteFile(config.cacheListPath, "# caches\n\n" + cache.Url() + "\r\n");
    auto bootstrap = Make();
    ASSERT_TRUE(bootstrap.EnsureHostCacheFile());
    const int64_t now = clock.Now();
    EXPECT_EQ(bootstrap.Run(nullptr), CHostCacheBootstrap::Outcome::Added);
    // The age sent by the cache is subtracted from now: age 100 gives now-100. A host sent without
    // an age gets now.
    EXPECT_EQ(ReadAll(config.hostCachePath), "1.2.3.4:6346,0,0," + std::to_string(now - 100) + "\r\n5.6.7.8:6347,0,0,"
                                                 + std::to_string(now) + "\r\n");
    // The hosts just written are fresh, so no second request goes out.
    EXPECT_EQ(bootstrap.Run(nullptr), CHostCacheBootstrap::Outcome::NotNeeded);
    EXPECT_EQ(cache.Requests(), 1);
}

TEST_F(Bootstrap, AtMostOneRequestAnHourAcrossRuns)
{
    test::TestGWebCache cache;
    cache.SetAnswer("200 OK", "I|pong|T 1|gnutella\r\n");
    WriteFile(config.cacheListPath, cache.Url() + "\n");
    EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::NoHosts);
    // The time of the last request is kept in statePath. A new object 3599 s later still sees it
    // and returns TooSoon. At 3600 s the cache is asked again.
    clock.AdvanceMs(3599 * 1000);
    // A new object, as after a restart of the program.
    EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::TooSoon);
    EXPECT_EQ(cache.Requests(), 1);
    clock.AdvanceMs(1000);
    EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::NoHosts);
    EXPECT_EQ(cache.Requests(), 2);
}

TEST_F(Bootstrap, ErrorAndGarbageCachesAreNeverAskedAgain)
{
    test::TestGWebCache error, garbage, missing, silent;
    error.SetAnswer("200 OK", "ERROR: busy\r\n");
    garbage.SetAnswer("200 OK", "<html>moved</html>");
    missing.SetAnswer("404 Not Found", "H|1.2.3.4:1|1\r\n");
    // An ERROR body, HTML, and a 404 status are each rejected. The 404 is rejected even though its
    // body holds a valid host.
    WriteFile(config.cacheListPath, error.Url() + "\n" + garbage.Url() + "\n" + missing.Url() + "\n");
    for (int i = 0; i < 3; ++i) {
        // Each run rejects one cache, so after three hourly runs none is left and the next run
        // returns NoCache.
        EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::Rejected) << i;
        clock.AdvanceMs(3600 * 1000);
    }
    EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::NoCache);
    EXPECT_EQ(error.Requests(), 1);
    EXPECT_EQ(garbage.Requests(), 1);
    EXPECT_EQ(missing.Requests(), 1);
    // Nothing from a rejected cache reaches the host cache file.
    EXPECT_EQ(ReadAll(config.hostCachePath), "");
}

TEST_F(Bootstrap, ACacheThatDidNotAnswerMayBeAskedLater)
{
    int port;
    {
        test::TestGWebCache gone;
        port = gone.Port();
    }
    WriteFile(config.cacheListPath, "http://127.0.0.1:" + std::to_string(port) + "/gwc\n");
    EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::NoAnswer);
    clock.AdvanceMs(3600 * 1000);
    // A cache that did not answer is not recorded as rejected, so it is asked again an hour later.
    EXPECT_EQ(Make().Run(nullptr), CHostCacheBootstrap::Outcome::NoAnswer);
}

TEST_F(Bootstrap, StopEndsARequestThatHangs)
{
    test::TestGWebCache cache;
    // The stalled server never answers. Only the stop flag, set by the thread once the request has
    // arrived, can end Run.
    cache.SetStalled(true);
    WriteFile(config.cacheListPath, cache.Url() + "\n");
    std::atomic<bool> stop{false};
    auto bootstrap = Make();
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cache.Requests() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(bootstrap.Run(&stop), CHostCacheBootstrap::Outcome::NoAnswer);
    stopper.join();
    // The thread sets the flag by 10 s at the latest, so this bound checks that Run ended because
    // of the flag and not a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(Bootstrap, CachesArePickedAtRandom)
{
    std::string list;
    for (int i = 0; i < 4; ++i)
        list += "http://cache" + std::to_string(i) + ".example/\n";
    WriteFile(config.cacheListPath, "ftp://ignored.example/\n" + list);
    std::set<std::string> asked;
    auto bootstrap = Make();
    // The replaced fetch records each URL. An empty GWebCacheFetch means no answer, so no cache is
    // ever dropped.
    bootstrap.SetFetchFunction([&](const std::string& url, const std::atomic<bool>*) {
        asked.insert(url);
        return GWebCacheFetch{}; // no answer: never rejected
    });
    // Sixty hourly runs over four caches should reach each of them. The ftp entry must never be
    // passed to fetch.
    for (int i = 0; i < 60; ++i) {
        bootstrap.Run(nullptr);
        clock.AdvanceMs(3600 * 1000);
    }
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_FALSE(asked.count("ftp://ignored.example/"));
}

} // namespace
} // namespace lumora
