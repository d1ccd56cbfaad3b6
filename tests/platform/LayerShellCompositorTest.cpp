// SPDX-License-Identifier: GPL-3.0-or-later
// The real layer helper against a small compositor of the test's own, which
// can take outputs away and switch them off, what the headless sway of this
// machine cannot do.
#include "FakeLayerCompositor.h"
#include "LayerShellWallpaper.h"
#include "TempXdg.h"

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace lumora {
namespace {

using SteadyClock = std::chrono::steady_clock;
using State = std::map<std::string, test::FakeLayerCompositor::OutputState>;

// Polls done every 20 ms until it returns true or ms milliseconds pass, then asks once more so
// that a condition met right at the deadline still counts; at ms = 10000 that is about 500 polls.
bool WaitFor(int ms, const std::function<bool()>& done)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Each test gets its own FakeLayerCompositor and a 160x90 BMP picture. WAYLAND_DISPLAY points at
// the compositor's socket before any backend is made, so a helper that the backend starts finds
// this compositor.
class OwnCompositor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(compositor_.Socket().empty());
        // An absolute path in WAYLAND_DISPLAY needs no runtime folder.
        ::setenv("WAYLAND_DISPLAY", compositor_.Socket().c_str(), 1);
        // A fresh temporary folder per test, so pictures from earlier tests never mix in.
        picture_ = test::MakeTempFolder("layerpic") + "/wallpaper.bmp";
        QImage image(160, 90, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QString::fromStdString(picture_), "BMP"));
    }
    void TearDown() override { ::unsetenv("WAYLAND_DISPLAY"); }

    // True once the named output has a surface whose buffer is exactly buffer at scale scale and
    // has been committed at least minCommits times. Passing a count above an earlier snapshot asks
    // for a new commit, not the one already seen.
    bool Shows(const std::string& name, QSize buffer, int scale, int minCommits = 1)
    {
        return WaitFor(10000, [&] {
            const State s = compositor_.State();
            const auto it = s.find(name);
            return it != s.end() && it->second.hasSurface && it->second.buffer == buffer &&
                   it->second.bufferScale == scale && it->second.commits >= minCommits;
        });
    }

    test::FakeLayerCompositor compositor_;
    std::string picture_;
};

TEST_F(OwnCompositor, OutputsThatGoTakeTheirSurfaceAndOutputsThatComeGetThePicture)
{
    compositor_.AddOutput("DP-1", QSize(1920, 1080), 1);
    compositor_.AddOutput("DP-2", QSize(2560, 1440), 2);
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    ASSERT_TRUE(backend.Set(picture_));
    EXPECT_TRUE(Shows("DP-1", QSize(1920, 1080), 1));
    // DP-2 is added with scale 2, and the buffer must still be its full 2560x1440 with buffer
    // scale 2, not half that size blown up.
    EXPECT_TRUE(Shows("DP-2", QSize(2560, 1440), 2)) << "a scaled output gets its device pixels";

    compositor_.RemoveOutput("DP-2");
    // The monitor list dropping to one shows that the helper saw DP-2 go before the next Set is
    // tried.
    ASSERT_TRUE(WaitFor(10000, [&] { return backend.Monitors().size() == 1; }));
    // A snapshot of DP-1's commits, so the check below needs a commit made after this Set rather
    // than passing on the old frame.
    const int before = compositor_.State()["DP-1"].commits;
    EXPECT_TRUE(backend.Set(picture_)) << "the helper goes on after an output went";
    EXPECT_TRUE(Shows("DP-1", QSize(1920, 1080), 1, before + 1));

    compositor_.AddOutput("HDMI-A-1", QSize(1280, 1024), 1);
    // No Set follows AddOutput: the running helper alone must give HDMI-A-1 the picture.
    EXPECT_TRUE(Shows("HDMI-A-1", QSize(1280, 1024), 1)) << "a new output did not get the picture by itself";
    EXPECT_EQ(backend.Monitors().size(), 2u);
}

TEST_F(OwnCompositor, AnOutputSwitchedOffAndOnGetsASurfaceAndItsOwnPictureAgain)
{
    compositor_.AddOutput("DP-1", QSize(1920, 1080), 1);
    compositor_.AddOutput("DP-2", QSize(1600, 900), 1);
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    const std::vector<MonitorInfo> monitors = backend.Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    ASSERT_TRUE(backend.SetPerScreen({{monitors[0], picture_, ""}, {monitors[1], picture_, ""}}));
    ASSERT_TRUE(Shows("DP-2", QSize(1600, 900), 1));
    // Commits before the switch, so only a surface committed again after the output comes back
    // satisfies the check below.
    const int before = compositor_.State()["DP-2"].commits;

    compositor_.SwitchOffAndOn("DP-2");
    EXPECT_TRUE(Shows("DP-2", QSize(1600, 900), 1, before + 1));
    // Set still succeeding after the switch shows that the helper kept running through it.
    EXPECT_TRUE(backend.Set(picture_));
}

} // namespace
} // namespace lumora
