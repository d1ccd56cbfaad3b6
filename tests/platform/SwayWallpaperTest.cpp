// SPDX-License-Identifier: GPL-3.0-or-later
// The sway backend against sway itself, headless, with outputs of its own.
// sway refuses to run as root, so a root run of this binary goes on as
// nobody (setpriv) before any test starts.
#include "SwayWallpaper.h"
#include "TempXdg.h"
#include "WallpaperFields.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumora {

void PrintTo(const MonitorInfo& m, std::ostream* out)
{
    *out << m.name << " " << m.width << "x" << m.height << "+" << m.x << "+" << m.y << " scale " << m.scale
         << (m.primary ? " primary" : "");
}

namespace {

namespace fs = std::filesystem;

std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 512> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Waits on sway, a peer, up to a deadline; the result never depends on how
// fast it is, only on whether it gets there at all.
bool WaitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string SavePicture(const std::string& path, const QColor& color, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // Opened by its bytes: a name that is no UTF-8 would not survive a QString.
    QFile file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || !image.save(&file, "PNG"))
        ADD_FAILURE() << "cannot write " << path;
    return path;
}

// A headless sway in the test's own runtime folder: HEADLESS-1, landscape at
// the origin, and HEADLESS-2, portrait to its right. The user's config gives
// every output one picture and HEADLESS-2 another, so that there is a
// per-output wallpaper to put back.
class SwayHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/sway", X_OK) != 0 || ::access("/usr/bin/swaymsg", X_OK) != 0)
            GTEST_SKIP() << "sway is not installed";
        if (::getuid() == 0)
            GTEST_SKIP() << "sway does not run as root (setpriv was not there to become nobody)";
        folder_ = test::MakeTempFolder("sway");
        runtime_ = test::MakeTempFolder("sway-runtime");
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        userAll_ = SavePicture(folder_ + "/user-all.png", Qt::yellow, 32, 24);
        userTwo_ = SavePicture(folder_ + "/user-two.png", Qt::magenta, 24, 32);
        const std::string config = folder_ + "/config";
        std::ofstream(config) << "output * bg " << userAll_ << " fill\n"
                              << "output HEADLESS-1 mode 320x240 position 0 0\n"
                              << "output HEADLESS-2 mode 240x320 position 320 0\n"
                              << "output HEADLESS-2 bg " << userTwo_ << " fit\n";
        const std::string log = folder_ + "/sway.log";
        // Lumora's pictures in a folder whose name sway would run commands
        // from, if it were given unescaped; sway runs in folder_, where such
        // a command would leave its file.
        pictures_ = folder_ + "/it's $(touch pwned) a  b \"q\" `touch pwned2` ~x";
        fs::create_directories(pictures_);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder_.c_str()) != 0)
                ::_exit(126);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            ::setenv("WLR_BACKENDS", "headless", 1);
            ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            ::setenv("WLR_RENDERER", "pixman", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("DISPLAY");
            ::unsetenv("SWAYSOCK");
            ::execlp("sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(WaitFor([&] { return !Socket().empty(); })) << RunCommand("cat " + Quote(log));
        ::setenv("SWAYSOCK", Socket().c_str(), 1);
        Msg("create_output");
        ASSERT_TRUE(WaitFor([&] { return sway_.Monitors().size() == 2; })) << Msg("-t get_outputs");
        ASSERT_TRUE(WaitFor([&] { return Shows("HEADLESS-2") == QColor(Qt::magenta); }));
    }
    void TearDown() override
    {
        if (!folder_.empty()) {
            EXPECT_FALSE(fs::exists(folder_ + "/pwned"));
            EXPECT_FALSE(fs::exists(folder_ + "/pwned2"));
        }
        if (HasFailure())
            std::fprintf(stderr, "sway's log:\n%s\n", RunCommand("tail -n 40 " + Quote(folder_ + "/sway.log")).c_str());
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unsetenv("SWAYSOCK");
    }

    std::string Socket() const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(runtime_, ec)) {
            if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
                return entry.path().string();
        }
        return {};
    }
    std::string WaylandDisplay() const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(runtime_, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                return name;
        }
        return {};
    }
    std::string Msg(const std::string& args) { return RunCommand("swaymsg " + args + " 2>&1"); }

    // The colour in the middle of what the output shows, from a screenshot
    // when grim is there, else from the picture swaybg was given for it.
    QColor Shows(const std::string& output)
    {
        if (::access("/usr/bin/grim", X_OK) == 0) {
            const std::string shot = folder_ + "/shot-" + output + ".png";
            fs::remove(shot);
            int status = -1;
            RunCommand("env XDG_RUNTIME_DIR=" + Quote(runtime_) + " WAYLAND_DISPLAY=" + Quote(WaylandDisplay())
                    + " grim -o " + Quote(output) + " " + Quote(shot) + " 2>/dev/null",
                &status);
            const QImage image(QString::fromStdString(shot));
            if (status != 0 || image.isNull())
                return {};
            return image.pixelColor(image.width() / 2, image.height() / 2);
        }
        const std::vector<std::string> fields = UnpackWallpaperFields(sway_.Get());
        std::string image = fields.empty() ? std::string() : fields[0];
        for (size_t i = 2; i + 2 < fields.size(); i += 3) {
            if (fields[i] == output)
                image = fields[i + 1];
        }
        const QImage picture(QString::fromStdString(image));
        return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
    }

    std::vector<ScreenPicture> Pictures(const std::vector<MonitorInfo>& monitors, const std::vector<QColor>& colors)
    {
        std::vector<ScreenPicture> pictures;
        for (size_t i = 0; i < monitors.size(); ++i) {
            const MonitorInfo& m = monitors[i];
            // A new file each time, as the changer writes one per monitor.
            const std::string path = pictures_ + "/wallpaper-" + m.name + "-" + std::to_string(++serial_) + ".png";
            pictures.push_back({m, SavePicture(path, colors[i], m.width, m.height), {}});
        }
        return pictures;
    }

    SwayWallpaper sway_;
    std::string folder_, runtime_, pictures_, userAll_, userTwo_;
    pid_t pid_ = -1;
    int serial_ = 0;
};

TEST_F(SwayHeadlessTest, EachOutputGetsItsOwnBackgroundAndTheUsersComeBack)
{
    const std::string saved = sway_.Get();
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(WaitFor([&] { return Shows("HEADLESS-1") == QColor(Qt::yellow); }));

    const std::vector<MonitorInfo> monitors = sway_.Monitors();
    ASSERT_EQ(monitors, (std::vector<MonitorInfo>{{"HEADLESS-1", 0, 0, 320, 240, 1.0, true},
                            {"HEADLESS-2", 320, 0, 240, 320, 1.0, false}}));
    EXPECT_TRUE(monitors[1].IsPortrait());

    const struct {
        QColor one, two;
    } rounds[] = {{Qt::red, Qt::blue}, {Qt::green, Qt::cyan}};
    for (const auto& r : rounds) {
        ASSERT_TRUE(sway_.SetPerScreen(Pictures(monitors, {r.one, r.two})));
        EXPECT_TRUE(WaitFor([&] { return Shows("HEADLESS-1") == r.one && Shows("HEADLESS-2") == r.two; }))
            << "HEADLESS-1 shows " << Shows("HEADLESS-1").name().toStdString() << ", HEADLESS-2 "
            << Shows("HEADLESS-2").name().toStdString();
    }

    // Back to one picture everywhere: the wildcard overrides each output's.
    const std::string same = SavePicture(pictures_ + "/same.png", Qt::white, 64, 48);
    ASSERT_TRUE(sway_.Set(same));
    EXPECT_TRUE(WaitFor([&] { return Shows("HEADLESS-1") == QColor(Qt::white) && Shows("HEADLESS-2") == QColor(Qt::white); }));

    ASSERT_TRUE(sway_.Restore(saved));
    EXPECT_TRUE(WaitFor([&] {
        return Shows("HEADLESS-1") == QColor(Qt::yellow) && Shows("HEADLESS-2") == QColor(Qt::magenta);
    })) << "HEADLESS-1 shows " << Shows("HEADLESS-1").name().toStdString() << ", HEADLESS-2 "
        << Shows("HEADLESS-2").name().toStdString();
}

TEST_F(SwayHeadlessTest, AnyFolderNameGetsItsPicturesShown)
{
    const std::vector<MonitorInfo> monitors = sway_.Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"a semicolon before a quote", "a;\"b"},
        {"a comma before a quote", "c,\"d"},
        {"two quotes and a semicolon", "e\"\";f"},
        {"a line break", "g\nh"},
        {"bytes that are no UTF-8", "i\xff\xfej"},
    };
    const QColor colours[][2] = {{Qt::red, Qt::blue}, {Qt::green, Qt::cyan}, {Qt::darkRed, Qt::darkBlue},
        {Qt::darkGreen, Qt::darkCyan}, {Qt::darkYellow, Qt::darkMagenta}};
    size_t round = 0;
    for (const auto& c : cases) {
        pictures_ = folder_ + "/" + c.name;
        fs::create_directories(pictures_);
        const QColor one = colours[round][0], two = colours[round][1];
        ++round;
        ASSERT_TRUE(sway_.SetPerScreen(Pictures(monitors, {one, two}))) << c.what;
        EXPECT_TRUE(WaitFor([&] { return Shows("HEADLESS-1") == one && Shows("HEADLESS-2") == two; })) << c.what;
        const std::string same = SavePicture(pictures_ + "/same.png", Qt::white, 64, 48);
        ASSERT_TRUE(sway_.Set(same)) << c.what;
        EXPECT_TRUE(WaitFor([&] {
            return Shows("HEADLESS-1") == QColor(Qt::white) && Shows("HEADLESS-2") == QColor(Qt::white);
        })) << c.what;
        // Back to a colour between the cases, so that each one shows its own.
        Msg("output '*' bg '#000000' solid_color");
    }
}

TEST_F(SwayHeadlessTest, AnOutputAddedOrGoneSinceTheLayoutWasReadChangesNothing)
{
    const std::vector<MonitorInfo> two = sway_.Monitors();
    ASSERT_EQ(two.size(), 2u);
    const std::string before = sway_.Get();

    // sway 1.7 cannot unplug a headless output, so the one gone is one the
    // layout named and sway does not have.
    std::vector<MonitorInfo> withGone = two;
    withGone.push_back({"HEADLESS-9", 560, 0, 320, 240, 1.0, false});
    EXPECT_FALSE(sway_.SetPerScreen(Pictures(withGone, {Qt::red, Qt::blue, Qt::green})));

    Msg("create_output");
    ASSERT_TRUE(WaitFor([&] { return sway_.Monitors().size() == 3; }));
    EXPECT_FALSE(sway_.SetPerScreen(Pictures(two, {Qt::red, Qt::blue})));

    EXPECT_EQ(sway_.Get(), before);
    // A screenshot may fail while sway sets up the new output; it is taken
    // again until it shows what it should.
    EXPECT_TRUE(WaitFor([&] {
        return Shows("HEADLESS-1") == QColor(Qt::yellow) && Shows("HEADLESS-2") == QColor(Qt::magenta);
    }));
}

} // namespace
} // namespace lumora

// Goes on as nobody when started as root, since sway will not run as root.
int main(int argc, char** argv)
{
    if (::getuid() == 0 && !std::getenv("LUMORA_SWAY_TEST_NOBODY") && ::access("/usr/bin/setpriv", X_OK) == 0) {
        ::setenv("LUMORA_SWAY_TEST_NOBODY", "1", 1);
        std::vector<char*> args = {const_cast<char*>("setpriv"), const_cast<char*>("--reuid=65534"),
            const_cast<char*>("--regid=65534"), const_cast<char*>("--clear-groups"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv("/usr/bin/setpriv", args.data());
        std::perror("setpriv");
        return 1;
    }
    lumora::test::Xdg();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
