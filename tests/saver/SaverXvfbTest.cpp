// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a screen saver on a private X display: full screen
// ended by a key, inside a window of another program, and run by the real
// XScreenSaver after the page's registration code registered it.
#include "TempXdg.h"
#include "XScreenSaverFile.h"
#include "XvfbServer.h"

#include <QColor>
#include <QImage>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
// Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const QColor kGreen(30, 160, 60);

bool Near(QColor a, QColor b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool WaitFor(int ms, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class Process {
public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~Process()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // True once the process has ended, within `ms`.
    bool WaitExit(int ms)
    {
        return WaitFor(ms, [this] {
            if (exited_)
                return true;
            if (::waitpid(pid_, &status_, WNOHANG) == pid_)
                exited_ = true;
            return exited_;
        });
    }
    bool Running() { return !WaitExit(0); }
    int ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

int RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    Process p(args, env);
    if (!p.Started() || !p.WaitExit(20000))
        return -1;
    return p.ExitCode();
}

class SaverOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Start(640, 480))
            GTEST_SKIP() << "Xvfb is not available";
        display = XOpenDisplay(xvfb.Display().c_str());
        ASSERT_NE(display, nullptr);
        home = lumora::test::MakeTempFolder("saverhome");
        // The picture in both image sources of a fresh library: the pictures
        // folder and the download folder inside it.
        QImage picture(1200, 900, QImage::Format_RGB32);
        picture.fill(kGreen);
        for (const char* folder : {"/Pictures", "/Pictures/lumora"}) {
            fs::create_directories(home + folder);
            ASSERT_TRUE(picture.save(QString::fromStdString(home + folder + "/green.png")));
        }
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    std::vector<std::string> Env() const
    {
        std::vector<std::string> env = EnvFor(home);
        // The sanitizer tree's options (leak suppressions) reach the program too.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        return env;
    }

    std::vector<std::string> EnvFor(const std::string& home) const
    {
        return {"HOME=" + home,
                "XDG_DATA_HOME=" + home + "/.local/share",
                "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_CACHE_HOME=" + home + "/.cache",
                "XDG_RUNTIME_DIR=" + home + "/run",
                "PATH=/usr/bin:/bin",
                "DISPLAY=" + xvfb.Display(),
                "QT_QPA_PLATFORM=xcb",
                "DBUS_SESSION_BUS_ADDRESS=disabled:",
                "LANG=C.UTF-8"};
    }

    QImage Grab(::Window w, int width, int height)
    {
        XImage* xi = XGetImage(display, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!xi)
            return {};
        QImage img(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                img.setPixel(x, y, 0xff000000u | uint32_t(XGetPixel(xi, x, y)));
        XDestroyImage(xi);
        return img;
    }
    QImage Screen() { return Grab(DefaultRootWindow(display), 640, 480); }

    // Most of the screen shows the picture. Fixed points would not do: the
    // clock box lands at a random place and may cover any one of them.
    static bool MostlyGreen(const QImage& img)
    {
        int green = 0;
        int all = 0;
        for (int y = 0; y < img.height(); y += 8)
            for (int x = 0; x < img.width(); x += 8, ++all)
                green += Near(img.pixelColor(x, y), kGreen);
        return all > 0 && green * 10 > all * 8;
    }

    static int WhiteCount(const QImage& img)
    {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y) == QColor(Qt::white);
        return n;
    }

    lumora::test::XvfbServer xvfb;
    Display* display = nullptr;
    std::string home;
};

TEST_F(SaverOnXvfb, FullScreenShowsTheImageAndTheClockAndAKeyEndsIt)
{
    // Through the link next to the program: the file that gets registered.
    const std::string scr = (fs::path(LUMORA_BINARY).parent_path() / "lumora.scr").string();
    ASSERT_TRUE(fs::is_symlink(scr));
    Process saver({scr, "/s"}, Env());
    ASSERT_TRUE(saver.Started());
    QImage shot;
    ASSERT_TRUE(WaitFor(20000, [&] {
        shot = Screen();
        return MostlyGreen(shot) && WhiteCount(shot) > 148 * 68 * 8 / 10;
    })) << "the saver did not show its picture";
    if (const char* out = std::getenv("LUMORA_SAVER_SHOT"))
        shot.save(QString::fromLocal8Bit(out));
    // A key ends it, and it ends well.
    ASSERT_EQ(RunTool({"xdotool", "key", "a"}, Env()), 0);
    ASSERT_TRUE(saver.WaitExit(10000)) << "a key did not end the saver";
    EXPECT_EQ(saver.ExitCode(), 0);
}

TEST_F(SaverOnXvfb, PreviewDrawsInsideTheHostWindowFollowsItAndEndsWithIt)
{
    const ::Window root = DefaultRootWindow(display);
    const ::Window host = XCreateSimpleWindow(display, root, 100, 80, 320, 240, 0, 0, 0x202020);
    XMapWindow(display, host);
    XSync(display, False);

    Process saver({LUMORA_BINARY, "/p", std::to_string(host)}, Env());
    ASSERT_TRUE(saver.Started());
    ASSERT_TRUE(WaitFor(20000, [&] {
        const QImage s = Screen();
        return Near(s.pixelColor(100 + 300, 80 + 20), kGreen) && Near(s.pixelColor(101, 81), kGreen);
    })) << "no picture inside the host window";
    const QImage s = Screen();
    // Only inside the window.
    for (const QPoint p : {QPoint(99, 200), QPoint(421, 200), QPoint(250, 79), QPoint(250, 321), QPoint(600, 450)})
        EXPECT_FALSE(Near(s.pixelColor(p), kGreen)) << p.x() << "," << p.y();
    // The preview's small box is there, white without texts.
    EXPECT_GT(WhiteCount(s), 20 * 10);
    EXPECT_LT(WhiteCount(s), 60 * 40);

    // Moves, keys and clicks do not end a preview.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "200", "200", "mousemove", "300", "300", "key", "a"}, Env()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(saver.Running());

    // The host grows: the picture follows.
    XResizeWindow(display, host, 500, 380);
    XSync(display, False);
    EXPECT_TRUE(WaitFor(10000, [&] { return Near(Screen().pixelColor(100 + 490, 80 + 20), kGreen); }));

    XDestroyWindow(display, host);
    XSync(display, False);
    ASSERT_TRUE(saver.WaitExit(10000)) << "the saver outlived its host window";
    EXPECT_EQ(saver.ExitCode(), 0);
}

// The processes of this test's program runs: those with its private home.
int ProcessesWithHome(const std::string& home)
{
    const std::string wanted = "HOME=" + home;
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string var;
        while (std::getline(in, var, '\0')) {
            if (var == wanted) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// xsecurelock as Debian ships it locks the display with Lumora as its saver,
// named the way the help page says: the starter next to the program. Its
// authentication module is a stand-in that accepts at once, so the first
// key unlocks, and xsecurelock ends the saver with SIGTERM.
TEST_F(SaverOnXvfb, RealXSecureLockShowsTheSaverUntilUnlocked)
{
    if (::access("/usr/bin/xsecurelock", X_OK) != 0)
        GTEST_SKIP() << "xsecurelock is not installed";
    const std::string starter = (fs::path(LUMORA_BINARY).parent_path() / "saver_lumora").string();
    ASSERT_EQ(::access(starter.c_str(), X_OK), 0) << starter;
    const std::string auth = home + "/auth_accept";
    {
        std::ofstream(auth) << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(auth, fs::perms::owner_all);

    std::vector<std::string> env = Env();
    env.push_back("XSECURELOCK_SAVER=" + starter);
    env.push_back("XSECURELOCK_AUTH=" + auth);
    Process lock({"xsecurelock"}, env);
    ASSERT_TRUE(lock.Started());
    EXPECT_TRUE(WaitFor(30000, [&] {
        const QImage s = Screen();
        return MostlyGreen(s) && WhiteCount(s) > 148 * 68 * 8 / 10;
    })) << "the locked screen does not show Lumora's picture and clock";
    EXPECT_TRUE(lock.Running());
    EXPECT_GE(ProcessesWithHome(home), 2) << "xsecurelock and the saver";

    // A key starts the stand-in authentication, which accepts: unlocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RunTool({"xdotool", "key", "a"}, Env());
    ASSERT_TRUE(lock.WaitExit(20000)) << "xsecurelock did not unlock";
    EXPECT_EQ(lock.ExitCode(), 0);
    EXPECT_TRUE(WaitFor(10000, [&] { return ProcessesWithHome(home) == 0; })) << "the saver outlived the lock";
    EXPECT_FALSE(MostlyGreen(Screen()));
}

// XScreenSaver refuses to run as root, so it runs as nobody with its own
// home, a copy of the program that nobody may run, and the registration
// written by the same code the page uses.
TEST_F(SaverOnXvfb, RealXScreenSaverRunsTheRegisteredSaver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run XScreenSaver as another user";
#ifdef LUMORA_SANITIZER_BUILD
    // The saver's own code runs under the sanitizers in the tests above; an
    // instrumented copy started by XScreenSaver as nobody, with the
    // sanitizer settings of this process out of its reach, proves nothing
    // more and misses the deadline on a loaded machine.
    GTEST_SKIP() << "XScreenSaver integration runs in the normal build";
#endif
    if (::access("/usr/bin/xscreensaver", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "xscreensaver or setpriv is not installed";

    const std::string base = "/tmp/lumora-xss-" + std::to_string(::getpid());
    fs::remove_all(base);
    const std::string nobodyHome = base + "/home";
    const std::string program = base + "/lib";
    fs::create_directories(nobodyHome + "/Pictures/lumora");
    fs::create_directories(program);
    fs::create_directories(nobodyHome + "/run");
    fs::copy_file(LUMORA_BINARY, program + "/lumora");
    fs::create_symlink("lumora", program + "/lumora.scr");
    fs::copy_file(home + "/Pictures/green.png", nobodyHome + "/Pictures/green.png");
    fs::copy_file(home + "/Pictures/green.png", nobodyHome + "/Pictures/lumora/green.png");

    lumora::XScreenSaverRegistration registration(nobodyHome, nobodyHome + "/.local/share/lumora");
    std::string error;
    ASSERT_TRUE(registration.Register(program + "/lumora.scr", true, error)) << error;
    RunTool({"chown", "-R", "65534:65534", base}, Env());
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(nobodyHome + "/run", fs::perms::owner_all);

    // Nobody may not read the leak suppressions of a sanitizer build, and
    // leaks are not what this test is about.
    std::vector<std::string> env = EnvFor(nobodyHome);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto nobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), asNobody.begin(), asNobody.end());
        return args;
    };
    Process daemon(nobody({"xscreensaver", "-no-splash"}), env);
    ASSERT_TRUE(daemon.Started());
    ASSERT_TRUE(WaitFor(15000, [&] { return RunTool(nobody({"xscreensaver-command", "-time"}), env) == 0; }))
        << "xscreensaver did not start";
    ASSERT_EQ(RunTool(nobody({"xscreensaver-command", "-activate"}), env), 0);
    EXPECT_TRUE(WaitFor(60000, [&] {
        const QImage s = Screen();
        return MostlyGreen(s) && WhiteCount(s) > 5000;
    })) << "xscreensaver did not show Lumora's picture";

    // A key brings the desktop back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    RunTool({"xdotool", "key", "a"}, env);
    EXPECT_TRUE(WaitFor(20000, [&] { return !Near(Screen().pixelColor(320, 100), kGreen); }))
        << "a key did not end the saver";

    ::kill(daemon.Pid(), SIGTERM);
    daemon.WaitExit(5000);
    fs::remove_all(base);
}

} // namespace
