// SPDX-License-Identifier: GPL-3.0-or-later
// The background-layer backend without a compositor: the lines it exchanges
// with its helper, and how it copes with helpers that fail, stall or die
// (small shell scripts standing in for lumora-wallpaper-layer).
#include "LayerHelperProtocol.h"
#include "LayerShellWallpaper.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using layershell::Request;

// Each request formats to one line ending in '\n', and parsing that line without its '\n' gives
// the same request back. This holds for paths with blanks, ';' and '$(x)', which the line carries
// as they are.
TEST(LayerHelperProtocol, RequestsRoundTripAndBadLinesAreRefused)
{
    const Request cases[] = {
        {Request::Kind::Show, {}, "/home/me/Pictures/lumora/wallpaper.bmp"},
        {Request::Kind::Show, {}, "/a path/with blanks/and ; $(x).bmp"},
        {Request::Kind::Screen, "HDMI-A-1", "/p/wallpaper-1.bmp"},
        {Request::Kind::Outputs, {}, {}},
    };
    for (const Request& r : cases) {
        const std::string line = layershell::FormatRequest(r);
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(layershell::ParseRequest(line.substr(0, line.size() - 1)), r) << line;
    }
    // What would split into two requests, or name nothing, is never sent.
    EXPECT_EQ(layershell::FormatRequest({Request::Kind::Show, {}, "/a\nSHOW\t/b"}), "");
    EXPECT_EQ(layershell::FormatRequest({Request::Kind::Show, {}, "/a\tb"}), "");
    EXPECT_EQ(layershell::FormatRequest({Request::Kind::Show, {}, ""}), "");
    EXPECT_EQ(layershell::FormatRequest({Request::Kind::Screen, "", "/a"}), "");
    // Refused: an empty line, a lower-case keyword, a missing or empty field, an extra field, and
    // OUTPUTS with an argument.
    for (const char* bad : {"", "SHOW", "SHOW\t", "show\t/a", "SCREEN\tDP-1", "SCREEN\t\t/a", "OUTPUTS\tx",
                            "SHOW\t/a\t/b"})
        EXPECT_FALSE(layershell::ParseRequest(bad)) << bad;
}

TEST(LayerHelperProtocol, OutputLinesAndOkCounts)
{
    MonitorInfo m;
    m.name = "DP-1";
    m.x = -1920;
    m.y = 0;
    m.width = 3840;
    m.height = 2160;
    m.scale = 2;
    // FormatOutputLine writes OUTPUT, name, x, y, width, height and scale separated by tabs, then
    // '\n', which pop_back drops; a negative x such as -1920 survives the round trip.
    std::string line = layershell::FormatOutputLine(m);
    line.pop_back();
    EXPECT_EQ(line, "OUTPUT\tDP-1\t-1920\t0\t3840\t2160\t2");
    EXPECT_EQ(layershell::ParseOutputLine(line), m);
    // Refused: zero width, empty name, scale 0, a non-digit inside width, and the END line that
    // closes the list.
    for (const char* bad : {"OUTPUT\tDP-1\t0\t0\t0\t1080\t1", "OUTPUT\t\t0\t0\t1920\t1080\t1",
                            "OUTPUT\tDP-1\t0\t0\t1920\t1080\t0", "OUTPUT\tDP-1\t0\t0\t19x0\t1080\t1", "END"})
        EXPECT_FALSE(layershell::ParseOutputLine(bad)) << bad;

    EXPECT_EQ(layershell::ParseOkCount("OK\t2"), 2);
    EXPECT_EQ(layershell::ParseOkCount("OK\t0"), 0);
    // Anything but "OK", one tab and a count of zero or more gives -1, including a negative count,
    // ERR lines, READY and an extra field.
    for (const char* bad : {"OK", "OK\t", "OK\t-1", "ERR\tcannot read /x", "READY", "OK\t1\t2"})
        EXPECT_EQ(layershell::ParseOkCount(bad), -1) << bad;
}

// A helper made of a shell script in a fresh folder. Each start is counted
// in "starts"; "@LOG@" in the body names the file for the requests.
class FakeHelper : public ::testing::Test {
protected:
    // Each call makes a new folder, so Starts and Requests read the files of the last script made.
    // The script appends "start" to the starts file before its body runs, and each @LOG@ (5
    // characters) becomes the path of the requests file.
    std::string Script(std::string body)
    {
        folder_ = test::MakeTempFolder("layerhelper");
        for (size_t at; (at = body.find("@LOG@")) != std::string::npos;)
            body.replace(at, 5, RequestLog());
        const std::string path = folder_ + "/helper";
        test::WriteFile(path, "#!/bin/sh\necho start >> '" + folder_ + "/starts'\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    int Starts() const
    {
        const std::string text = test::ReadAll(folder_ + "/starts");
        return int(std::count(text.begin(), text.end(), '\n'));
    }
    std::string Requests() const { return test::ReadAll(folder_ + "/requests"); }
    std::string RequestLog() const { return folder_ + "/requests"; }
    // The pid > 0 guard matters, since kill with 0 or -1 would address a process group or every
    // process instead of one helper; signal 0 only checks that the process exists.
    static bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

    std::string folder_;
};

TEST_F(FakeHelper, EachChangeIsOneRequestToOneHelperThatEndsWithTheBackend)
{
    // The fake prints READY, then logs each line it reads and answers OK with a count of 2.
    const std::string helper = Script("echo READY\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> '@LOG@'; printf 'OK\\t2\\n'; done\n");
    pid_t pid = -1;
    {
        LayerShellWallpaper backend(helper);
        EXPECT_EQ(backend.Name(), "layer-shell");
        EXPECT_EQ(backend.Get(), "");
        EXPECT_EQ(backend.HelperPid(), -1) << "nothing runs before the first change";
        EXPECT_TRUE(backend.Set("/pics/wallpaper.bmp"));
        EXPECT_TRUE(backend.Set("/pics/wallpaper.bmp"));
        pid = backend.HelperPid();
        EXPECT_TRUE(Alive(pid));
        // A path with '\n' is refused before anything is sent: the log below holds only the two
        // SHOW lines.
        EXPECT_FALSE(backend.Set("/pics/two\nlines.bmp")) << "a path that would be two requests";
    }
    // Leaving the block destroys the backend, which must end its helper.
    EXPECT_FALSE(Alive(pid)) << "the helper outlived the backend";
    EXPECT_EQ(Requests(), "SHOW\t/pics/wallpaper.bmp\nSHOW\t/pics/wallpaper.bmp\n");
    // Both changes went to the same helper, so the script started once.
    EXPECT_EQ(Starts(), 1);
}

TEST_F(FakeHelper, RestoreEndsTheHelperAndALaterChangeStartsItAgain)
{
    const std::string helper = Script("echo READY\nwhile read -r line; do printf 'OK\\t1\\n'; done\n");
    LayerShellWallpaper backend(helper);
    ASSERT_TRUE(backend.Set("/pics/a.bmp"));
    const pid_t first = backend.HelperPid();
    // Restore with the current Get value ends the helper and resets HelperPid to -1.
    EXPECT_TRUE(backend.Restore(backend.Get()));
    EXPECT_EQ(backend.HelperPid(), -1);
    EXPECT_FALSE(Alive(first));
    EXPECT_TRUE(backend.Set("/pics/a.bmp"));
    // The change after Restore starts a second helper, making two starts in all.
    EXPECT_EQ(Starts(), 2);
}

TEST_F(FakeHelper, AHelperThatDiedIsStartedOnceMore)
{
    // Answers one request, then dies as if its compositor had gone.
    const std::string helper = Script("echo READY\nread -r line; printf 'OK\\t1\\n'; exit 0\n");
    LayerShellWallpaper backend(helper);
    ASSERT_TRUE(backend.Set("/pics/a.bmp"));
    // The script exits after its one answer, so this Set finds it gone and starts a new one: two
    // starts.
    EXPECT_TRUE(backend.Set("/pics/a.bmp")) << "the second change goes to a fresh helper";
    EXPECT_EQ(Starts(), 2);
}

TEST_F(FakeHelper, FailuresAreReportedAndLeaveNoProcess)
{
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"no layer shell", "printf 'ERR\\tthe compositor offers no layer shell\\n'; exit 1\n"},
        {"exits at once", "exit 3\n"},
        {"unreadable picture", "echo READY\nwhile read -r l; do printf 'ERR\\tcannot read /x\\n'; done\n"},
        {"garbage answer", "echo READY\nwhile read -r l; do echo whatever; done\n"},
        {"never answers", "echo READY\nexec sleep 600\n"},
        {"never starts", "exec sleep 600\n"},
    };
    // The cases cover ERR before READY, exiting at once, an ERR answer, an unknown answer, silence
    // after READY and silence before READY; each must make Set return false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerShellWallpaper backend(Script(c.body), 300);
        EXPECT_FALSE(backend.Set("/pics/a.bmp"));
        const pid_t pid = backend.HelperPid();
        // Helpers that exited report no pid. One still reported must still be running.
        if (pid > 0) {
            EXPECT_TRUE(Alive(pid)) << "a helper that answers badly but runs is kept";
        }
        // Restore with an empty string still returns true after a failed Set and leaves no helper.
        EXPECT_TRUE(backend.Restore(""));
        EXPECT_EQ(backend.HelperPid(), -1);
    }
    EXPECT_FALSE(LayerShellWallpaper("/nonexistent/lumora-wallpaper-layer").Set("/pics/a.bmp"));
}

TEST_F(FakeHelper, MonitorsAndPicturesPerScreen)
{
    // The fake answers OUTPUTS with two OUTPUT lines and END, ERR for a line naming GONE, OK 0 for
    // one naming OFF, and OK 1 otherwise.
    const std::string helper = Script(
        "echo READY\n"
        "while IFS= read -r line; do\n"
        "  printf '%s\\n' \"$line\" >> '@LOG@'\n"
        "  case \"$line\" in\n"
        "    OUTPUTS) printf 'OUTPUT\\tDP-1\\t0\\t0\\t2560\\t1440\\t1\\n"
        "OUTPUT\\tHDMI-A-1\\t2560\\t0\\t3840\\t2160\\t2\\nEND\\n' ;;\n"
        "    *GONE*) printf 'ERR\\tno output GONE-1\\n' ;;\n"
        "    *OFF*) printf 'OK\\t0\\n' ;;\n"
        "    *) printf 'OK\\t1\\n' ;;\n"
        "  esac\n"
        "done\n");
    LayerShellWallpaper backend(helper);
    // Monitors sends OUTPUTS and takes the OUTPUT lines up to END, keeping their order.
    const std::vector<MonitorInfo> monitors = backend.Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].name, "DP-1");
    EXPECT_EQ(monitors[1].name, "HDMI-A-1");
    EXPECT_EQ(monitors[1].x, 2560);
    EXPECT_EQ(monitors[1].width, 3840);
    EXPECT_EQ(monitors[1].scale, 2.0);

    EXPECT_TRUE(backend.SetPerScreen({{monitors[0], "/p/w0.bmp", "/src/a.jpg"}, {monitors[1], "/p/w1.bmp", "/src/b.jpg"}}));
    MonitorInfo gone;
    gone.name = "GONE-1";
    // One failed request makes the whole call false, but the DP-1 request before it was still
    // sent, as the log shows.
    EXPECT_FALSE(backend.SetPerScreen({{monitors[0], "/p/w0.bmp", ""}, {gone, "/p/w1.bmp", ""}}));
    MonitorInfo off;
    off.name = "OFF-1";
    // An answer of OK 0 means no output shows the picture, and counts as failure.
    EXPECT_FALSE(backend.SetPerScreen({{off, "/p/w0.bmp", ""}})) << "an output that shows nothing";
    EXPECT_FALSE(backend.SetPerScreen({}));
    // The log holds one OUTPUTS only and nothing from the empty call, so SetPerScreen with no
    // entries sends no request.
    EXPECT_EQ(Requests(), "OUTPUTS\nSCREEN\tDP-1\t/p/w0.bmp\nSCREEN\tHDMI-A-1\t/p/w1.bmp\n"
                          "SCREEN\tDP-1\t/p/w0.bmp\nSCREEN\tGONE-1\t/p/w1.bmp\nSCREEN\tOFF-1\t/p/w0.bmp\n");
}

} // namespace
} // namespace lumora
