// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDownloadQueue.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// One URL line from the result list, and whether CDownloadQueue::IsPrivateAddressLine must refuse
// it.
struct PrivateCase {
    std::string line;
    bool isPrivate;
};

class PrivateAddress : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(PrivateAddress, LocalReservedAndNamedHostsAreRefused)
{
    // The line is printed on failure, so a wrong verdict shows which URL caused it.
    EXPECT_EQ(CDownloadQueue::IsPrivateAddressLine(GetParam().line), GetParam().isPrivate) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PrivateAddress,
    ::testing::Values(PrivateCase{"http://192.168.1.5:6346/get/1/a.jpg", true},
                      PrivateCase{"http://10.0.0.7:6346/get/1/a.jpg", true},
                      PrivateCase{"HTTP://10.0.0.7:6346/get/1/a.jpg", true},
                      PrivateCase{"Http://192.0.2.1:1/get/1/a.jpg", true},
                      PrivateCase{"http://172.16.0.1:6346/get/1/a.jpg", true},
                      PrivateCase{"http://172.31.9.9:6346/get/1/a.jpg", true},
                      PrivateCase{"http://127.0.0.1:6346/get/1/a.jpg", true},
                      PrivateCase{"http://169.254.3.4:6346/get/1/a.jpg", true},
                      PrivateCase{"http://0.0.0.0:6346/get/1/a.jpg", true},
                      PrivateCase{"http://224.0.0.251:6346/get/1/a.jpg", true},
                      PrivateCase{"http://255.255.255.255:6346/get/1/a.jpg", true},
                      PrivateCase{"http://localhost:6346/get/1/a.jpg", true},
                      PrivateCase{"http://Peer.Example:1/a.jpg", true},
                      PrivateCase{"http://100.1.2.3:6346/get/1/a.jpg", false},
                      PrivateCase{"http://172.32.0.1:6346/get/1/a.jpg", false},
                      PrivateCase{"http://101.0.0.1:6346/get/1/a.jpg", false},
                      PrivateCase{"http://19.2.0.1:6346/get/1/a.jpg", false},
                      PrivateCase{"http://1", true}, PrivateCase{"", true}));

TEST(PeerOfLine, HostUpToColon)
{
    EXPECT_EQ(CDownloadQueue::PeerOfLine("http://1.2.3.4:6346/get/1/a.jpg"), "1.2.3.4");
    EXPECT_EQ(CDownloadQueue::PeerOfLine("http://Host.Example:80/x"), "Host.Example");
    // No port: the host ends at the path.
    EXPECT_EQ(CDownloadQueue::PeerOfLine("http://1.2.3.4/get/1/a:b.jpg"), "1.2.3.4");
    // With nothing after the scheme, the peer is the empty string.
    EXPECT_EQ(CDownloadQueue::PeerOfLine("http://"), "");
}

// One step of a download pass: a line is considered, and if a download
// starts, it completes or fails.
struct Step {
    std::string line;
    bool started;     // expected
    int number;       // expected counter after the step
    bool completes;   // what the started download does
};

// A fresh queue sees every line in turn, with "\r\n" added as in the written list. MarkCompleted
// is called only when a download both started and completes. A started download that fails
// therefore leaves its peer as the last host, and that peer's next lines are skipped.
void RunSteps(const std::vector<Step>& steps)
{
    CDownloadQueue queue;
    int i = 0;
    for (const Step& step : steps) {
        // The candidate is checked before MarkCompleted, so the counter tested is the one Consider
        // left.
        const auto candidate = queue.Consider(step.line + "\r\n", "/dl");
        EXPECT_EQ(candidate.has_value(), step.started) << "step " << i << ": " << step.line;
        EXPECT_EQ(queue.DownloadCounter(), step.number) << "step " << i;
        if (candidate && step.completes)
            queue.MarkCompleted();
        ++i;
    }
}

// A starts as number 1 and fails. B comes from the same peer, so it is refused but still takes 2.
// C comes from another peer and starts as 3.
TEST(LastHost, FailedPeerIsSkippedUntilAnotherPeer)
{
    RunSteps({{"http://1.1.1.1:1/get/1/A.jpg", true, 1, false},
              {"http://1.1.1.1:1/get/2/B.jpg", false, 2, false},
              {"http://2.2.2.2:1/get/3/C.jpg", true, 3, false}});
}

// A completed download resets the last host, so the same peer is tried again.
TEST(LastHost, CompletedPeerIsTriedAgain)
{
    RunSteps({{"http://1.1.1.1:1/get/1/A.jpg", true, 1, true},
              {"http://1.1.1.1:1/get/2/B.jpg", true, 2, true}});
}

TEST(LastHost, SkippedLinesUseUpNumbers)
{
    // Download 1 fails; two more lines of the same peer take 2 and 3; the
    // next download started is number 4.
    RunSteps({{"http://1.1.1.1:1/get/1/A.jpg", true, 1, false},
              {"http://1.1.1.1:1/get/2/B.jpg", false, 2, false},
              {"http://1.1.1.1:1/get/3/C.jpg", false, 3, false},
              {"http://2.2.2.2:1/get/4/D.jpg", true, 4, true}});
}

// Private addresses and lines without a '/' are refused before the counter moves. The first public
// line therefore gets number 1.
TEST(LastHost, PrivateAndSlashlessLinesUseNoNumber)
{
    RunSteps({{"http://192.168.1.5:1/get/1/A.jpg", false, 0, false},
              {"http://10.0.0.7:1/get/1/A.jpg", false, 0, false},
              {"no slash here", false, 0, false},
              {"http://1.1.1.1:1/get/2/B.jpg", true, 1, false}});
}

TEST(LastHost, InitiallyMatchesNothing)
{
    CDownloadQueue queue;
    EXPECT_EQ(queue.LastHost(), "0.0.0.0");
    ASSERT_TRUE(queue.Consider("http://1.2.3.4:1/a.jpg", "/dl"));
    // Only the host is compared, not the port. Port 2 of the same peer is still skipped.
    EXPECT_FALSE(queue.Consider("http://1.2.3.4:2/b.jpg", "/dl"));
    queue.MarkCompleted();
    // After a completion the last host reads "ok", which matches no dotted address.
    EXPECT_EQ(queue.LastHost(), "ok");
    EXPECT_TRUE(queue.Consider("http://1.2.3.4:2/b.jpg", "/dl"));
}

// A line whose download could not start leaves the peer test as it was.
TEST(LastHost, ALineThatCannotStartIsForgotten)
{
    CDownloadQueue queue;
    ASSERT_TRUE(queue.Consider("http://1.2.3.4:1/a.jpg", "/dl"));
    queue.MarkCompleted();
    const auto bad = queue.Consider("http://5.6.7.8:0/b.jpg", "/dl");
    ASSERT_TRUE(bad);
    queue.MarkNotStarted(*bad);
    EXPECT_EQ(queue.LastHost(), "ok");
    EXPECT_TRUE(queue.Consider("http://5.6.7.8:1/c.jpg", "/dl")) << "the same peer, but nothing reached it";
}

TEST(Candidate, TargetAndUrlFromTheLine)
{
    CDownloadQueue queue;
    // Every trailing CR and LF is stripped, and the space inside the name stays in the URL.
    const auto c = queue.Consider("http://1.2.3.4:6346/get/5/my cat.jpg\r\r\n", "/dl");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->url, "http://1.2.3.4:6346/get/5/my cat.jpg");
    EXPECT_EQ(c->host, "1.2.3.4");
    // The target is the folder, then "/", then the counter, then "_", then the last part of the
    // URL.
    EXPECT_EQ(c->targetPath, "/dl/1_my cat.jpg");
    // A remote name of ".." never names the folder above.
    const auto d = queue.Consider("http://5.6.7.8:1/get/1/..", "/dl");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->targetPath, "/dl/2_download");
}

} // namespace
} // namespace lumora
