// SPDX-License-Identifier: GPL-3.0-or-later
// The background-layer backend and its real helper under a headless sway,
// a wlroots compositor that Debian ships. sway runs without a wallpaper
// client of its own (its swaybg, also a background-layer surface, would be
// stacked above ours, since sway keeps the older surface of a layer on top),
// so an output shows sway's plain grey until our surface covers it; a
// screenshot (grim) of each output tells whose surface shows.
// sway refuses to run as root; as root the test runs it as nobody.
#include "LayerShellWallpaper.h"
#include "TempXdg.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumora {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const QColor kSwayGrey(63, 63, 63); // what sway shows where no surface is
const QColor kRed(220, 30, 30);
const QColor kGreen(30, 170, 60);
const QColor kBlue(30, 60, 220);
const QColor kYellow(230, 220, 40);

bool Near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool WaitFor(int ms, const std::function<bool()>& done)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (SteadyClock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Runs a program to its end (at most 20 s); its exit code, or -1.
int RunTool(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (!WaitFor(20000, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Four quadrants, 16:9 like both outputs, so cover-scaling keeps them all.
QImage Quadrants()
{
    QImage image(320, 180, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 160, 90, kRed);
    p.fillRect(160, 0, 160, 90, kGreen);
    p.fillRect(0, 90, 160, 90, kBlue);
    p.fillRect(160, 90, 160, 90, kYellow);
    return image;
}

// A square whose top fifth is red: covering a 16:9 output crops it away,
// where stretching would show it along the top and fitting would leave
// bars at the sides.
QImage SquareWithRedTop()
{
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(kGreen);
    QPainter(&image).fillRect(0, 0, 300, 60, kRed);
    return image;
}

QImage Plain(QColor colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class SwayHeadless : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/grim"}) {
            if (::access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is not installed";
        }
        asNobody_ = ::geteuid() == 0;
        if (asNobody_ && ::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "setpriv is needed to run sway as nobody";

        // A private runtime folder that nobody may enter, outside the
        // test's temporary home, which nobody may not reach.
        char base[] = "/tmp/lumora-sway-XXXXXX";
        ASSERT_NE(::mkdtemp(base), nullptr);
        base_ = base;
        runtime_ = base_ + "/run";
        fs::create_directories(runtime_);
        fs::permissions(base_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
        fs::permissions(runtime_, fs::perms::owner_all);
        const std::string config = base_ + "/config";
        {
            FILE* f = std::fopen(config.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("swaybg_command -\n", f);
            std::fclose(f);
        }
        if (asNobody_) {
            ASSERT_EQ(RunTool({"chown", "-R", "65534:65534", base_}), 0);
        }

        std::vector<std::string> args;
        if (asNobody_)
            args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        for (const char* a : {"env", "-i", "PATH=/usr/bin:/bin", "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                              "WLR_RENDERER=pixman"})
            args.push_back(a);
        args.push_back("HOME=" + base_);
        args.push_back("XDG_RUNTIME_DIR=" + runtime_);
        for (const char* a : {"sway", "-c"})
            args.push_back(a);
        args.push_back(config);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (base_ + "/sway.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = ::posix_spawnp(&sway_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);

        std::string wayland, ipc;
        ASSERT_TRUE(WaitFor(20000, [&] {
            for (const auto& e : fs::directory_iterator(runtime_)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                    wayland = name;
                if (name.rfind("sway-ipc.", 0) == 0)
                    ipc = e.path().string();
            }
            return !wayland.empty() && !ipc.empty();
        })) << "sway did not start; see " << base_ << "/sway.log";
        // What the helper, swaymsg and grim find; the test's own
        // environment had no Wayland display.
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
        ::setenv("SWAYSOCK", ipc.c_str(), 1);
        ASSERT_TRUE(WaitFor(20000, [&] { return Near(Shot("HEADLESS-1").pixelColor(10, 10), kSwayGrey, 4); }))
            << "sway's empty output did not show";
        picture_ = test::MakeTempFolder("layerpics") + "/wallpaper.bmp";
    }

    void TearDown() override
    {
        if (sway_ > 0) {
            ::kill(sway_, SIGTERM);
            if (!WaitFor(10000, [&] { return ::waitpid(sway_, nullptr, WNOHANG) == sway_; })) {
                ::kill(sway_, SIGKILL);
                ::waitpid(sway_, nullptr, 0);
            }
        }
        for (const char* name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SWAYSOCK"})
            ::unsetenv(name);
        if (!base_.empty() && !HasFailure())
            fs::remove_all(base_);
    }

    // The output as the compositor shows it now; null when grim fails.
    QImage Shot(const std::string& output)
    {
        const std::string file = base_ + "/shot.png";
        fs::remove(file);
        if (RunTool({"grim", "-o", output, file}) != 0)
            return {};
        return QImage(QString::fromStdString(file));
    }

    // The picture the changer would write, always under the one name.
    void Write(const QImage& image) { ASSERT_TRUE(image.save(QString::fromStdString(picture_), "BMP")); }

    // Waits until the output shows the quadrants picture.
    bool ShowsQuadrants(const std::string& output)
    {
        return WaitFor(10000, [&] {
            const QImage s = Shot(output);
            if (s.isNull())
                return false;
            const int w = s.width(), h = s.height();
            return Near(s.pixelColor(w / 4, h / 4), kRed) && Near(s.pixelColor(3 * w / 4, h / 4), kGreen) &&
                   Near(s.pixelColor(w / 4, 3 * h / 4), kBlue) && Near(s.pixelColor(3 * w / 4, 3 * h / 4), kYellow);
        });
    }

    bool ShowsOnly(const std::string& output, QColor colour)
    {
        return WaitFor(10000, [&] {
            const QImage s = Shot(output);
            if (s.isNull())
                return false;
            const int w = s.width(), h = s.height();
            for (const QPoint p : {QPoint(w / 2, 1), QPoint(1, h / 2), QPoint(w - 2, h / 2), QPoint(w / 2, h / 2),
                                   QPoint(w / 2, h - 2)})
                if (!Near(s.pixelColor(p), colour))
                    return false;
            return true;
        });
    }

    int SwayMsg(const std::vector<std::string>& command)
    {
        std::vector<std::string> args = {"swaymsg"};
        args.insert(args.end(), command.begin(), command.end());
        return RunTool(args);
    }

    bool asNobody_ = false;
    std::string base_;
    std::string runtime_;
    std::string picture_;
    pid_t sway_ = -1;
};

TEST_F(SwayHeadless, ThePictureCoversEveryOutputIncludingOnesAddedLater)
{
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    Write(Quadrants());
    ASSERT_TRUE(backend.Set(picture_));
    EXPECT_TRUE(ShowsQuadrants("HEADLESS-1")) << "our surface does not show";

    // A second monitor gets the picture from the running helper, unasked.
    ASSERT_EQ(SwayMsg({"create_output"}), 0);
    EXPECT_TRUE(ShowsQuadrants("HEADLESS-2"));

    // The next change under the same file name, cover-scaled on both.
    Write(SquareWithRedTop());
    ASSERT_TRUE(backend.Set(picture_));
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kGreen));
    EXPECT_TRUE(ShowsOnly("HEADLESS-2", kGreen));

    // Outputs that go cannot be tried here: the headless backend of this
    // sway refuses to disable an output ("Failed to commit output"), so
    // LayerShellCompositorTest does it with a compositor of its own.
    EXPECT_EQ(backend.Monitors().size(), 2u);

    // Ending gives the output back to the compositor's own background.
    EXPECT_TRUE(backend.Restore(backend.Get()));
    EXPECT_EQ(backend.HelperPid(), -1);
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kSwayGrey));
    EXPECT_TRUE(ShowsOnly("HEADLESS-2", kSwayGrey));
}

TEST_F(SwayHeadless, EachOutputItsOwnPicture)
{
    ASSERT_EQ(SwayMsg({"create_output"}), 0);
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    std::vector<MonitorInfo> monitors;
    ASSERT_TRUE(WaitFor(10000, [&] {
        monitors = backend.Monitors();
        return monitors.size() == 2;
    }));
    std::sort(monitors.begin(), monitors.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(monitors[0].name, "HEADLESS-1");
    EXPECT_EQ(monitors[1].name, "HEADLESS-2");
    for (const MonitorInfo& m : monitors) {
        const QImage s = Shot(m.name);
        EXPECT_EQ(QSize(m.width, m.height), s.size()) << m.name;
    }

    const std::string folder = fs::path(picture_).parent_path().string();
    ASSERT_TRUE(Plain(kBlue).save(QString::fromStdString(folder + "/wallpaper-0.bmp")));
    ASSERT_TRUE(Plain(kYellow).save(QString::fromStdString(folder + "/wallpaper-1.bmp")));
    ASSERT_TRUE(backend.SetPerScreen({{monitors[0], folder + "/wallpaper-0.bmp", "a.jpg"},
                                      {monitors[1], folder + "/wallpaper-1.bmp", "b.jpg"}}));
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kBlue));
    EXPECT_TRUE(ShowsOnly("HEADLESS-2", kYellow));
}

// On an output of scale 2 the surface is half the mode in each direction;
// the picture is drawn at the mode's pixels, so one-pixel stripes stay
// one pixel wide instead of being blown up from half the size.
TEST_F(SwayHeadless, AScaledOutputGetsEveryPixel)
{
    ASSERT_EQ(SwayMsg({"output", "HEADLESS-1", "scale", "2"}), 0);
    QImage stripes(1280, 720, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 2 ? 0xff000000u : 0xffffffffu);
    Write(stripes);
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    const std::vector<MonitorInfo> monitors = backend.Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].scale, 2.0);
    EXPECT_EQ(QSize(monitors[0].width, monitors[0].height), QSize(1280, 720));
    ASSERT_TRUE(backend.Set(picture_));
    EXPECT_TRUE(WaitFor(10000, [&] {
        const QImage s = Shot("HEADLESS-1");
        if (s.size() != QSize(1280, 720))
            return false;
        for (int x = 600; x < 610; ++x)
            if (!Near(s.pixelColor(x, 360), x % 2 ? Qt::black : Qt::white))
                return false;
        return true;
    }));
}

TEST_F(SwayHeadless, AKilledHelperIsReplacedAtTheNextChange)
{
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    Write(Plain(kBlue));
    ASSERT_TRUE(backend.Set(picture_));
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kBlue));
    const pid_t first = backend.HelperPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kSwayGrey)) << "the surface outlived its helper";

    Write(Plain(kYellow));
    EXPECT_TRUE(backend.Set(picture_));
    EXPECT_NE(backend.HelperPid(), first);
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kYellow));
}

TEST_F(SwayHeadless, AnUnreadablePictureFailsAndKeepsWhatShows)
{
    LayerShellWallpaper backend(LUMORA_LAYER_HELPER);
    Write(Plain(kBlue));
    ASSERT_TRUE(backend.Set(picture_));
    const std::string broken = fs::path(picture_).parent_path().string() + "/broken.bmp";
    FILE* f = std::fopen(broken.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("BM not really", f);
    std::fclose(f);
    EXPECT_FALSE(backend.Set(broken));
    EXPECT_FALSE(backend.Set(fs::path(picture_).parent_path().string() + "/missing.bmp"));
    EXPECT_TRUE(ShowsOnly("HEADLESS-1", kBlue));
    EXPECT_GT(backend.HelperPid(), 0);
}

} // namespace
} // namespace lumora
