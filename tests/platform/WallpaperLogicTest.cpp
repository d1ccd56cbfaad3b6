// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the wallpaper backends that need no desktop: the choice of
// backend, the saved-text format, the per-change alias, sway's command line
// and the fake.
#include "DesktopWallpaper.h"
#include "FakeDesktopWallpaper.h"
#include "PlasmaWallpaper.h"
#include "SwayWallpaper.h"
#include "TempXdg.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"
#include "XfceWallpaper.h"

#include <QImage>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using Kind = WallpaperBackendKind;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(ChooseWallpaperBackend, FromTheSessionVariables)
{
    const struct {
        const char *desktop, *wayland, *swaysock, *display;
        Kind expected;
    } cases[] = {
        {"GNOME", nullptr, nullptr, ":0", Kind::Gnome},
        {"ubuntu:GNOME", "wayland-0", nullptr, nullptr, Kind::Gnome},
        {"Unity", nullptr, nullptr, ":0", Kind::Gnome},
        {"Budgie:GNOME", nullptr, nullptr, ":0", Kind::Gnome},
        {"Pantheon", nullptr, nullptr, ":0", Kind::Gnome},
        {"GNOME-Flashback:GNOME", nullptr, nullptr, ":0", Kind::Gnome},
        {"X-Cinnamon", nullptr, nullptr, ":0", Kind::Cinnamon},
        {"MATE", nullptr, nullptr, ":0", Kind::Mate},
        {"KDE", "wayland-0", nullptr, ":1", Kind::Kde},
        {"XFCE", nullptr, nullptr, ":0", Kind::Xfce},
        {"sway", "wayland-1", nullptr, nullptr, Kind::Sway},
        {nullptr, "wayland-1", "/run/user/1000/sway-ipc.sock", nullptr, Kind::Sway},
        {"LXDE", nullptr, nullptr, ":0", Kind::X11Root},    // other X11 sessions
        {nullptr, nullptr, nullptr, ":0", Kind::X11Root},   // bare X, e.g. Xvfb
        {"", "", "", ":0", Kind::X11Root},                  // empty counts as unset
        {"Hyprland", "wayland-1", nullptr, ":0", Kind::LayerShell}, // XWayland root is hidden
        {"river", "wayland-1", nullptr, nullptr, Kind::LayerShell},
        {nullptr, "wayland-0", nullptr, nullptr, Kind::LayerShell},  // labwc, niri, Wayfire...
        {nullptr, nullptr, nullptr, nullptr, Kind::None},   // no display at all
        {"::kde", nullptr, nullptr, nullptr, Kind::Kde},    // empty list entries skipped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseWallpaperBackend(c.desktop, c.wayland, c.swaysock, c.display), c.expected)
            << (c.desktop ? c.desktop : "(unset)");
    }
}

TEST(ChooseWallpaperBackend, NoDisplayGivesABackendThatOnlyFails)
{
    auto backend = CreateDesktopWallpaper(Kind::None);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->Get(), "");
    EXPECT_FALSE(backend->Set("/tmp/x.bmp"));
    EXPECT_FALSE(backend->Restore("x"));
}

TEST(WallpaperFields, AnyTextSurvivesPackingAndUnpacking)
{
    const std::vector<std::vector<std::string>> cases = {
        {""},
        {"file:///home/a/b.jpg", "file:///home/a/b-dark.jpg"},
        {"/path/with\nnewline", "back\\slash\\n", "trailing\\", "\r\n"},
        {"", "", ""},
    };
    for (const auto& fields : cases)
        EXPECT_EQ(UnpackWallpaperFields(PackWallpaperFields(fields)), fields);
}

TEST(WallpaperFields, FileUrisAreEscapedAndReadBack)
{
    const std::string path = "/home/u/Pictures/it's a \\ 100% #1.bmp";
    const std::string uri = FileUriFromPath(path);
    EXPECT_EQ(uri.rfind("file:///home/u/Pictures/", 0), 0u) << uri;
    EXPECT_EQ(uri.find(' '), std::string::npos);
    EXPECT_EQ(PathFromFileUri(uri), path);
    EXPECT_EQ(FileUriFromPath("relative.bmp"), "");
    EXPECT_EQ(PathFromFileUri("http://example.org/a.bmp"), "");
}

TEST(WallpaperAlias, AlternatesSoThatEveryChangeHasANewPath)
{
    const std::string folder = test::MakeTempFolder("alias");
    const std::string image = folder + "/wallpaper.bmp";
    WriteFile(image, "first");
    const std::string a = MakeWallpaperAlias(image, "");
    EXPECT_EQ(a, folder + "/.wallpaper-a.bmp");
    EXPECT_EQ(ReadFile(a), "first");

    // The image is rewritten under its one name, as the changer does.
    fs::remove(image);
    WriteFile(image, "second");
    const std::string b = MakeWallpaperAlias(image, a);
    EXPECT_EQ(b, folder + "/.wallpaper-b.bmp");
    EXPECT_EQ(ReadFile(b), "second");
    EXPECT_EQ(ReadFile(a), "first") << "the alias on screen is left alone";

    fs::remove(image);
    WriteFile(image, "third");
    EXPECT_EQ(MakeWallpaperAlias(image, b), a);
    EXPECT_EQ(ReadFile(a), "third");
    // Shown something else (the user's own picture): the first name again.
    EXPECT_EQ(MakeWallpaperAlias(image, "/usr/share/backgrounds/x.jpg"), a);

    struct stat si {}, sa {};
    ASSERT_EQ(::stat(image.c_str(), &si), 0);
    ASSERT_EQ(::stat(a.c_str(), &sa), 0);
    EXPECT_EQ(si.st_ino, sa.st_ino) << "a hard link, not a copy of a large bitmap";
    EXPECT_EQ(MakeWallpaperAlias(folder + "/missing.bmp", ""), "");
}

TEST(PlasmaScript, QuotingKeepsTheLiteralClosed)
{
    const struct {
        std::string text, quoted;
    } cases[] = {
        {"file:///a/b.bmp", "'file:///a/b.bmp'"},
        {"it's", "'it\\'s'"},
        {"a\\b", "'a\\\\b'"},
        {"\\'", "'\\\\\\''"},
        {"line\nend", "'line\\x0aend'"},
        {"", "''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlasmaWallpaper::QuoteScriptString(c.text), c.quoted);
}

TEST(XfceProperties, OnlyLastImageOfAMonitorWorkspace)
{
    const struct {
        const char* property;
        bool matches;
    } cases[] = {
        {"/backdrop/screen0/monitor0/workspace0/last-image", true},
        {"/backdrop/screen0/monitorHDMI-1/workspace3/last-image", true},
        {"/backdrop/screen0/monitor0/workspace0/image-style", false},
        {"/backdrop/screen0/monitor0/last-image", false},
        {"/backdrop/screen0/monitor0/workspace0/last-image/x", false},
        {"/backdrop/screen/monitor0/workspace0/last-image", false},
        {"backdrop/screen0/monitor0/workspace0/last-image", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XfceWallpaper::IsLastImageProperty(c.property), c.matches) << c.property;
}

TEST(SwayArguments, ImageAndModeFromSwaybg)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "-o", "*", "-i", "/a b.png", "-m", "fit"}),
        (V{"/a b.png", "fit"}));
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "--output", "HDMI-1", "--image", "/x.jpg"}),
        (V{"/x.jpg", "fill"}));
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "-c", "#000000"}), V{});
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "-i"}), V{});
}

// A stand-in swaymsg that records its arguments one a line.
class SwayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = test::MakeTempFolder("sway");
        log_ = folder_ + "/args.log";
        swaymsg_ = folder_ + "/swaymsg";
        WriteFile(swaymsg_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_ + "'; done\n"
                "printf -- '--\\n' >> '" + log_ + "'\n");
        fs::permissions(swaymsg_, fs::perms::owner_all);
    }
    std::string folder_, log_, swaymsg_;
};

TEST_F(SwayFixture, SetPassesTheFileAsOneQuotedWordWithoutAShell)
{
    SwayWallpaper sway(swaymsg_, folder_ + "/noproc");
    const std::string evil = folder_ + "/a b;exec touch " + folder_ + "/pwned \"x\".bmp";
    ASSERT_TRUE(sway.Set(evil));
    std::string quoted = evil;
    size_t at = 0;
    while ((at = quoted.find('"', at)) != std::string::npos) {
        quoted.insert(at, "\\");
        at += 2;
    }
    EXPECT_EQ(ReadFile(log_), "--\noutput\n*\nbg\n\"" + quoted + "\"\n\"fill\"\n--\n");
    EXPECT_FALSE(fs::exists(folder_ + "/pwned"));
    EXPECT_FALSE(SwayWallpaper("/nonexistent/swaymsg").Set("/x.bmp"));
}

TEST_F(SwayFixture, GetReadsTheRunningSwaybgAndRestoreSetsItAgain)
{
    // A fake /proc with one process named swaybg, and one of another name.
    const std::string proc = folder_ + "/proc";
    fs::create_directories(proc + "/4242");
    fs::create_directories(proc + "/77");
    fs::create_directories(proc + "/self");
    WriteFile(proc + "/77/comm", "bash\n");
    const char bashArgs[] = "bash\0-i\0/not/this.png";
    WriteFile(proc + "/77/cmdline", std::string(bashArgs, sizeof bashArgs));
    WriteFile(proc + "/4242/comm", "swaybg\n");
    const char swaybgArgs[] = "swaybg\0-o\0*\0-i\0/home/u/bg.png\0-m\0fit";
    WriteFile(proc + "/4242/cmdline", std::string(swaybgArgs, sizeof swaybgArgs));
    SwayWallpaper sway(swaymsg_, proc);
    const std::string saved = sway.Get();
    EXPECT_EQ(UnpackWallpaperFields(saved), (std::vector<std::string>{"/home/u/bg.png", "fit"}));
    ASSERT_TRUE(sway.Restore(saved));
    EXPECT_EQ(ReadFile(log_), "--\noutput\n*\nbg\n\"/home/u/bg.png\"\n\"fit\"\n--\n");
    EXPECT_FALSE(sway.Restore(""));
}

TEST(FakeDesktopWallpaper, RecordsCallsAndAnswersAsTold)
{
    FakeDesktopWallpaper fake;
    EXPECT_EQ(fake.Get(), "saved-wallpaper");
    EXPECT_TRUE(fake.Set("/p/wallpaper.bmp"));
    fake.setResult = false;
    EXPECT_FALSE(fake.Set("/p/other.bmp"));
    EXPECT_EQ(fake.current, "/p/wallpaper.bmp");
    EXPECT_TRUE(fake.Restore("saved-wallpaper"));
    EXPECT_EQ(fake.getCalls, 1);
    EXPECT_EQ(fake.setCalls, (std::vector<std::string>{"/p/wallpaper.bmp", "/p/other.bmp"}));
    EXPECT_EQ(fake.restoreCalls, std::vector<std::string>{"saved-wallpaper"});
}

// A backend that notes whether the file was there when it was told to show it.
class FileCheckingWallpaper : public FakeDesktopWallpaper {
public:
    bool Set(const std::string& imagePath) override
    {
        fileWasThere = fs::exists(imagePath);
        return FakeDesktopWallpaper::Set(imagePath);
    }
    bool fileWasThere = false;
};

TEST(WriteAndSetWallpaper, FileBackendsAreToldOnlyAfterTheWrite)
{
    const std::string image = test::MakeTempFolder("writeset") + "/wallpaper.bmp";
    FileCheckingWallpaper backend;
    EXPECT_FALSE(WriteAndSetWallpaper(backend, image, QImage(), [] { return false; }));
    EXPECT_TRUE(backend.setCalls.empty()) << "a failed write shows nothing";

    EXPECT_TRUE(WriteAndSetWallpaper(backend, image, QImage(), [&] {
        WriteFile(image, "bitmap");
        return true;
    }));
    EXPECT_EQ(backend.setCalls, std::vector<std::string>{image});
    EXPECT_TRUE(backend.fileWasThere);

    backend.setResult = false;
    EXPECT_FALSE(WriteAndSetWallpaper(backend, image, QImage(), [] { return true; }));
}

} // namespace
} // namespace lumora
