// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the wallpaper backends that need no desktop: the choice of
// backend, the saved-text format, the per-change alias, sway's command line
// and the fake.
#include "DesktopWallpaper.h"
#include "FakeDesktopWallpaper.h"
#include "Folders.h"
#include "PlasmaWallpaper.h"
#include "SwayWallpaper.h"
#include "TempXdg.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"
#include "XfceWallpaper.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace lumora {

// gtest finds this PrintTo by argument-dependent lookup, so it must stay in namespace lumora; it
// makes failed MonitorInfo comparisons print as "name WxH+X+Y scale S" instead of raw bytes.
void PrintTo(const MonitorInfo& m, std::ostream* out)
{
    *out << m.name << " " << m.width << "x" << m.height << "+" << m.x << "+" << m.y << " scale " << m.scale
         << (m.primary ? " primary" : "");
}

namespace {

namespace fs = std::filesystem;
using Kind = WallpaperBackendKind;

// Reads the whole file as bytes; a missing file leaves the stream unopened and the result is an
// empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before the caller reads or links it; a failed open is silently ignored.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(ChooseWallpaperBackend, FromTheSessionVariables)
{
    // The fields stand for the desktop, Wayland display, sway socket and X display session values;
    // each row is one session and the backend it must pick.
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
        // A null desktop is printed as "(unset)" because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(ChooseWallpaperBackend(c.desktop, c.wayland, c.swaysock, c.display), c.expected)
            << (c.desktop ? c.desktop : "(unset)");
    }
}

TEST(ChooseWallpaperBackend, NoDisplayGivesABackendThatOnlyFails)
{
    // Kind::None still yields a backend object, so callers need no null check; every operation
    // simply fails.
    auto backend = CreateDesktopWallpaper(Kind::None);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->Get(), "");
    EXPECT_FALSE(backend->Set("/tmp/x.bmp"));
    EXPECT_FALSE(backend->Restore("x"));
}

TEST(WallpaperFields, AnyTextSurvivesPackingAndUnpacking)
{
    // A single empty field and three empty fields must stay distinct, so the packed text has to
    // keep the field count; newlines, backslashes and CR LF must pass through unchanged.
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
    // The apostrophe, space, backslash, percent sign and hash all need escaping in a URI; the
    // directory part has none, so it must appear verbatim.
    const std::string path = "/home/u/Pictures/it's a \\ 100% #1.bmp";
    const std::string uri = FileUriFromPath(path);
    EXPECT_EQ(uri.rfind("file:///home/u/Pictures/", 0), 0u) << uri;
    EXPECT_EQ(uri.find(' '), std::string::npos);
    EXPECT_EQ(PathFromFileUri(uri), path);
    // Only absolute paths become URIs, and only file URIs become paths; anything else gives an
    // empty string.
    EXPECT_EQ(FileUriFromPath("relative.bmp"), "");
    EXPECT_EQ(PathFromFileUri("http://example.org/a.bmp"), "");
}

TEST(WallpaperAlias, AlternatesSoThatEveryChangeHasANewPath)
{
    // The alias is a dot-prefixed name beside the image, keeping its extension, and alternates
    // between an "-a" and a "-b" form.
    const std::string folder = test::MakeTempFolder("alias");
    const std::string image = folder + "/wallpaper.bmp";
    WriteFile(image, "first");
    const std::string a = MakeWallpaperAlias(image, "");
    EXPECT_EQ(a, folder + "/.wallpaper-a.bmp");
    EXPECT_EQ(ReadFile(a), "first");

    // The image is rewritten under its one name, as the changer does.
    fs::remove(image);
    WriteFile(image, "second");
    // Passing the alias now on screen as the second argument picks the other name: shown "-a"
    // gives "-b", and shown "-b" gives "-a" again.
    const std::string b = MakeWallpaperAlias(image, a);
    EXPECT_EQ(b, folder + "/.wallpaper-b.bmp");
    EXPECT_EQ(ReadFile(b), "second");
    EXPECT_EQ(ReadFile(a), "first") << "the alias on screen is left alone";

    fs::remove(image);
    WriteFile(image, "third");
    // Returning to "-a" replaces its old link, so it now holds "third".
    EXPECT_EQ(MakeWallpaperAlias(image, b), a);
    EXPECT_EQ(ReadFile(a), "third");
    // Shown something else (the user's own picture): the first name again.
    EXPECT_EQ(MakeWallpaperAlias(image, "/usr/share/backgrounds/x.jpg"), a);

    // Equal inode numbers prove the alias shares the image's data rather than duplicating it.
    struct stat si {}, sa {};
    ASSERT_EQ(::stat(image.c_str(), &si), 0);
    ASSERT_EQ(::stat(a.c_str(), &sa), 0);
    EXPECT_EQ(si.st_ino, sa.st_ino) << "a hard link, not a copy of a large bitmap";
    // A source that does not exist gives an empty alias.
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

TEST(XfceMonitors, TheRunningScreensWhenNoLayoutIsGiven)
{
    // Without a QGuiApplication there are no screens to report, so the list is empty.
    EXPECT_TRUE(XfceWallpaper().Monitors().empty()) << "no QGuiApplication, no screens";
    // Qt's offscreen platform with two screens of a configuration file.
    const std::string config = test::MakeTempFolder("offscreen") + "/screens.json";
    WriteFile(config, R"({"screens": [
        {"name": "HDMI-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "DP-2", "x": 1920, "y": 0, "width": 1080, "height": 1920, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    // Qt requires argc and argv to stay valid for the application's lifetime, so the strings live
    // here and argv holds their writable buffers.
    std::string program = "test";
    std::string option = "-platform";
    // Qt's offscreen platform reads its screens from this configuration file.
    std::string platform = "offscreen:configfile=" + config;
    char* argv[] = {program.data(), option.data(), platform.data(), nullptr};
    int argc = 3;
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the offscreen platform did not take the configuration";
    // Which screen the offscreen platform makes primary is not fixed here, so the expected primary
    // flags follow whatever it reports.
    const bool hdmiFirst = QGuiApplication::primaryScreen()->name() == "HDMI-1";
    // Fields are name, x, y, width, height, scale and primary; the screens come back in the order
    // the platform lists them.
    EXPECT_EQ(XfceWallpaper().Monitors(), (std::vector<MonitorInfo>{{"HDMI-1", 0, 0, 1920, 1080, 1.0, hdmiFirst},
                                              {"DP-2", 1920, 0, 1080, 1920, 1.0, !hdmiFirst}}));
}

TEST(SwayArguments, ImageAndModeFromSwaybg)
{
    using V = std::vector<std::string>;
    // -i/--image gives the file and -m the mode; without -m the mode is "fill", a colour-only
    // command gives nothing, and -i with no value gives nothing.
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "-o", "*", "-i", "/a b.png", "-m", "fit"}),
        (V{"/a b.png", "fit"}));
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "--output", "HDMI-1", "--image", "/x.jpg"}),
        (V{"/x.jpg", "fill"}));
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "-c", "#000000"}), V{});
    EXPECT_EQ(SwayWallpaper::ImageFromSwaybgArguments({"swaybg", "-i"}), V{});
}

TEST(SwayArguments, PathsAreEscapedForSwaysWordExpansion)
{
    // sway expands the file of "output bg" like a shell word; what must
    // reach it is one quoted word in which every character that word
    // expansion or sway's parser acts on has a backslash before it.
    const struct {
        const char* path;
        const char* word;
    } cases[] = {
        {"/home/u/.local/share/lumora/wallpaper-HDMI-A-1.bmp", "\"/home/u/.local/share/lumora/wallpaper-HDMI-A-1.bmp\""},
        {"/p/a b.bmp", "\"/p/a\\ b.bmp\""},
        {"/p/$(touch x)`id`$HOME~*?[a].bmp", "\"/p/\\$\\(touch\\ x\\)\\`id\\`\\$HOME\\~\\*\\?\\[a\\].bmp\""},
        {"/p/it's \"q\" \\ ;,#.bmp", "\"/p/it\\'s\\ \\\"q\\\"\\ \\\\\\ \\;\\,\\#.bmp\""},
        {"/p/caf\xc3\xa9.bmp", "\"/p/caf\xc3\xa9.bmp\""},
        {"/p/line\nend.bmp", ""},
        {"/p/cr\rend.bmp", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwayWallpaper::QuoteSwayPath(c.path), c.word) << c.path;
}

// A stand-in swaymsg that records its arguments one a line.
class SwayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder, so logs never mix between tests.
        folder_ = test::MakeTempFolder("sway");
        log_ = folder_ + "/args.log";
        swaymsg_ = folder_ + "/swaymsg";
        // The script appends each argument on its own line, then a "--" line after every
        // invocation, so the log shows where each call's arguments end.
        WriteFile(swaymsg_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_ + "'; done\n"
                "printf -- '--\\n' >> '" + log_ + "'\n");
        // Replaces all permissions with owner read, write and execute, so the script can run.
        fs::permissions(swaymsg_, fs::perms::owner_all);
    }
    std::string folder_, log_, swaymsg_;
};

TEST_F(SwayFixture, SetPassesTheFileAsOneQuotedWordWithoutAShell)
{
    // The second argument is the proc folder to search for swaybg; "/noproc" does not exist, so no
    // running swaybg is found.
    SwayWallpaper sway(swaymsg_, folder_ + "/noproc");
    // The name carries a space, a semicolon, a quote, a comma and a dollar sign; reaching swaymsg
    // as one argv entry means no shell ever splits it.
    const std::string evil = folder_ + "/a b;exec touch " + folder_ + "/pwned 'x',$y.bmp";
    ASSERT_TRUE(sway.Set(evil));
    // The first "--" is an invocation that passed no arguments; then come output, the wildcard,
    // bg, the escaped path and the quoted mode.
    EXPECT_EQ(ReadFile(log_), "--\noutput\n*\nbg\n" + SwayWallpaper::QuoteSwayPath(evil) + "\n\"fill\"\n--\n");
    // The file's absence shows that the embedded "exec touch" never ran.
    EXPECT_FALSE(fs::exists(folder_ + "/pwned"));
    EXPECT_FALSE(SwayWallpaper("/nonexistent/swaymsg").Set("/x.bmp"));

    // What sway cannot read in any quoting goes as a plain-named copy of the
    // picture in Lumora's own folder; a picture that is not there sends nothing.
    for (const std::string name : {"/line\nend.bmp", "/say \"x\".bmp"}) {
        // The log is removed so that its absence below proves no call was made.
        fs::remove(log_);
        // The picture does not exist yet, so Set must fail before calling swaymsg.
        EXPECT_FALSE(sway.Set(folder_ + name)) << "missing: " << name;
        EXPECT_FALSE(fs::exists(log_)) << name;
        WriteFile(folder_ + name, "picture");
        ASSERT_TRUE(sway.Set(folder_ + name)) << name;
        const std::string log = ReadFile(log_);
        const std::string start = "--\noutput\n*\nbg\n\"";
        ASSERT_EQ(log.rfind(start, 0), 0u) << log;
        // The path is taken up to the next double quote, which works because the copy's name
        // contains none.
        const std::string handed = log.substr(start.size(), log.find('"', start.size()) - start.size());
        // The copy goes into the settings folder under a "sway-0-" prefix, a name sway can read.
        EXPECT_EQ(handed.rfind(lumora::GetSettingsFolder() + "/sway-0-", 0), 0u) << handed;
        EXPECT_EQ(ReadFile(handed), "picture") << handed;
    }
}

TEST_F(SwayFixture, GetReadsTheRunningSwaybgAndRestoreSetsItAgain)
{
    // A fake /proc with one process named swaybg, and one of another name.
    const std::string proc = folder_ + "/proc";
    fs::create_directories(proc + "/4242");
    fs::create_directories(proc + "/77");
    // An entry without comm or cmdline must be skipped, not treated as an error.
    fs::create_directories(proc + "/self");
    WriteFile(proc + "/77/comm", "bash\n");
    // A string literal with embedded NULs; sizeof includes the final terminator, so the file ends
    // in NUL just as a real cmdline does.
    const char bashArgs[] = "bash\0-i\0/not/this.png";
    WriteFile(proc + "/77/cmdline", std::string(bashArgs, sizeof bashArgs));
    WriteFile(proc + "/4242/comm", "swaybg\n");
    const char swaybgArgs[] = "swaybg\0-o\0*\0-i\0/home/u/bg.png\0-m\0fit";
    WriteFile(proc + "/4242/cmdline", std::string(swaybgArgs, sizeof swaybgArgs));
    SwayWallpaper sway(swaymsg_, proc);
    const std::string saved = sway.Get();
    // Get finds the process whose comm is swaybg, ignores bash's -i, and packs the image and mode
    // as two fields.
    EXPECT_EQ(UnpackWallpaperFields(saved), (std::vector<std::string>{"/home/u/bg.png", "fit"}));
    ASSERT_TRUE(sway.Restore(saved));
    EXPECT_EQ(ReadFile(log_), "--\noutput\n*\nbg\n\"/home/u/bg.png\"\n\"fit\"\n--\n");
    // Empty saved text means nothing can be restored, so Restore fails.
    EXPECT_FALSE(sway.Restore(""));
}

TEST(SwayOutputs, MonitorsFromGetOutputs)
{
    const std::string json = R"JSON([
      {"name": "DP-1", "active": true, "rect": {"x": 1280, "y": 0, "width": 1920, "height": 1080},
       "scale": 2.0, "transform": "normal", "current_mode": {"width": 3840, "height": 2160, "refresh": 60000}},
      {"name": "HDMI-A-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1080, "height": 1920},
       "scale": 1.0, "transform": "90", "current_mode": {"width": 1920, "height": 1080, "refresh": 60000}},
      {"name": "eDP-1", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}, "scale": -1.0},
      {"name": "DP-3", "active": true, "rect": {"x": 3200, "y": 0, "width": 1000, "height": 500},
       "scale": 1.5, "transform": "flipped-270"},
      {"active": true, "rect": {"x": 0, "y": 0, "width": 10, "height": 10}}
    ])JSON";
    // Size is the logical rect times the scale, whatever the current mode says. DP-3 has rect
    // 1000x500 at 1.5, giving 1500x750. Rotated HDMI-A-1 keeps its rect's 1080x1920. The inactive,
    // zero-sized eDP-1 and the entry with no name are dropped. The output at the origin is
    // primary.
    const std::vector<MonitorInfo> expected = {
        {"DP-1", 1280, 0, 3840, 2160, 2.0, false},
        {"HDMI-A-1", 0, 0, 1080, 1920, 1.0, true},
        {"DP-3", 3200, 0, 1500, 750, 1.5, false},
    };
    EXPECT_EQ(SwayWallpaper::MonitorsFromOutputs(json), expected);
    // Empty or non-JSON text, a non-array, non-object entries and an entry without a rect all
    // yield no monitors.
    for (const char* bad : {"", "not json", "{}", "[1, 2]", R"([{"name": "X", "active": true}])"})
        EXPECT_TRUE(SwayWallpaper::MonitorsFromOutputs(bad).empty()) << bad;
    // No output at the origin: the first one stands for the primary.
    const auto shifted = SwayWallpaper::MonitorsFromOutputs(
        R"([{"name": "A", "rect": {"x": 5, "y": 0, "width": 8, "height": 6}},
            {"name": "B", "rect": {"x": 13, "y": 0, "width": 8, "height": 6}}])");
    ASSERT_EQ(shifted.size(), 2u);
    EXPECT_TRUE(shifted[0].primary);
    EXPECT_FALSE(shifted[1].primary);
}

TEST(SwayArguments, BackgroundsPerOutputFromSwaybg)
{
    using B = SwayWallpaper::OutputBackground;
    using V = std::vector<B>;
    const struct {
        std::vector<std::string> args;
        V expected;
    } cases[] = {
        {{"swaybg", "-o", "*", "-i", "/a b.png", "-m", "fit"}, V{{"*", "/a b.png", "fit"}}},
        {{"swaybg", "-o", "*", "-c", "#102030", "-o", "HDMI-A-1", "-i", "/x.png", "-m", "fill", "--output", "DP-1",
             "--image", "/y.png", "--mode", "center", "-o", "DP-2"},
            V{{"*", "#102030", "solid_color"}, {"HDMI-A-1", "/x.png", "fill"}, {"DP-1", "/y.png", "center"}}},
        {{"swaybg", "-i", "/no-output.png"}, V{{"*", "/no-output.png", "fill"}}},
        {{"swaybg"}, V{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SwayWallpaper::BackgroundsFromSwaybgArguments(c.args), c.expected) << c.args.size();
}

// A stand-in swaymsg that answers get_outputs from a file and records every
// other call's arguments.
class SwayPerOutputFixture : public SwayFixture {
protected:
    void SetUp() override
    {
        SwayFixture::SetUp();
        outputs_ = folder_ + "/outputs.json";
        // A first argument of -t answers get_outputs from the file without logging. Every other
        // call is logged and gets a success reply, so Set sees the layout but only the command is
        // recorded.
        WriteFile(swaymsg_, "#!/bin/sh\nif [ \"$1\" = -t ]; then cat '" + outputs_ + "'; exit 0; fi\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_ + "'; done\n"
                "printf -- '--\\n' >> '" + log_ + "'\nprintf '[{\"success\": true}]'\n");
        WriteFile(outputs_, R"([{"name": "DP-1", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}},
                               {"name": "DP-2", "rect": {"x": 1920, "y": 0, "width": 1080, "height": 1920}}])");
        left_ = folder_ + "/left.bmp";
        // The semicolon and comma separate sway commands and arguments, so this path tests the
        // escaping.
        right_ = folder_ + "/right;b,c.bmp";
        WriteFile(left_, "l");
        WriteFile(right_, "r");
    }
    std::vector<ScreenPicture> Pictures(const std::vector<std::string>& names)
    {
        std::vector<ScreenPicture> pictures;
        for (const std::string& name : names)
            pictures.push_back({{name, 0, 0, 10, 10, 1.0, false}, name == "DP-2" ? right_ : left_, {}});
        return pictures;
    }
    std::string outputs_, left_, right_;
};

TEST_F(SwayPerOutputFixture, OneCallWithABackgroundPerOutput)
{
    SwayWallpaper sway(swaymsg_, folder_ + "/noproc");
    // Monitors reads the layout through the -t call, which leaves no log line.
    ASSERT_EQ(sway.Monitors().size(), 2u);
    ASSERT_TRUE(sway.SetPerScreen(Pictures({"DP-1", "DP-2"})));
    // Both outputs go in a single invocation, joined by a lone ";" argument, so they change
    // together.
    EXPECT_EQ(ReadFile(log_), "--\noutput\n\"DP-1\"\nbg\n" + SwayWallpaper::QuoteSwayPath(left_)
            + "\n\"fill\"\n;\noutput\n\"DP-2\"\nbg\n" + SwayWallpaper::QuoteSwayPath(right_) + "\n\"fill\"\n--\n");
}

TEST_F(SwayPerOutputFixture, AnOutputGoneOrNewOrAMissingFileSendsNothing)
{
    const struct {
        const char* what;
        std::vector<std::string> names;
        bool removeRight;
    } cases[] = {
        {"an output unplugged since the layout was read", {"DP-1", "DP-2", "DP-3"}, false},
        {"an output plugged in since the layout was read", {"DP-1"}, false},
        {"the wildcard is no output", {"*", "DP-2"}, false},
        {"one output twice", {"DP-1", "DP-1"}, false},
        {"nothing at all", {}, false},
        {"a picture that is not there", {"DP-1", "DP-2"}, true},
    };
    SwayWallpaper sway(swaymsg_, folder_ + "/noproc");
    for (const auto& c : cases) {
        // The removal lasts, so this case stays last in the table.
        if (c.removeRight)
            fs::remove(right_);
        EXPECT_FALSE(sway.SetPerScreen(Pictures(c.names))) << c.what;
        EXPECT_FALSE(fs::exists(log_)) << c.what;
    }
}

TEST_F(SwayPerOutputFixture, GetKeepsEachOutputsBackgroundAndRestorePutsThemBack)
{
    const std::string proc = folder_ + "/proc";
    fs::create_directories(proc + "/4242");
    WriteFile(proc + "/4242/comm", "swaybg\n");
    const char swaybgArgs[] = "swaybg\0-o\0*\0-c\0#102030\0-o\0DP-1\0-i\0/home/u/a.png\0-m\0fill\0"
                              "-o\0DP-2\0-i\0/home/u/b.png\0-m\0fit";
    WriteFile(proc + "/4242/cmdline", std::string(swaybgArgs, sizeof swaybgArgs));
    SwayWallpaper sway(swaymsg_, proc);
    const std::string saved = sway.Get();
    // The first pair matches DP-2's, the last background with an image; then each output follows
    // as a triple of name, image or colour, and mode.
    EXPECT_EQ(UnpackWallpaperFields(saved),
        (std::vector<std::string>{"/home/u/b.png", "fit", "*", "#102030", "solid_color", "DP-1", "/home/u/a.png",
            "fill", "DP-2", "/home/u/b.png", "fit"}));
    ASSERT_TRUE(sway.Restore(saved));
    // Restore replays every saved triple, including the colour, in one call.
    EXPECT_EQ(ReadFile(log_),
        "--\noutput\n*\nbg\n\"#102030\"\n\"solid_color\"\n;\noutput\n\"DP-1\"\nbg\n\"/home/u/a.png\"\n\"fill\"\n;\n"
        "output\n\"DP-2\"\nbg\n\"/home/u/b.png\"\n\"fit\"\n--\n");
}

TEST(FakeDesktopWallpaper, RecordsCallsAndAnswersAsTold)
{
    FakeDesktopWallpaper fake;
    // By default Get returns this fixed text and Set succeeds.
    EXPECT_EQ(fake.Get(), "saved-wallpaper");
    EXPECT_TRUE(fake.Set("/p/wallpaper.bmp"));
    fake.setResult = false;
    EXPECT_FALSE(fake.Set("/p/other.bmp"));
    // The failed Set is still recorded but does not change current.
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
        // Records whether the file existed at the moment Set was called, before the fake's own
        // handling.
        fileWasThere = fs::exists(imagePath);
        return FakeDesktopWallpaper::Set(imagePath);
    }
    bool fileWasThere = false;
};

TEST(WriteAndSetWallpaper, FileBackendsAreToldOnlyAfterTheWrite)
{
    const std::string image = test::MakeTempFolder("writeset") + "/wallpaper.bmp";
    FileCheckingWallpaper backend;
    // The write callback fails, so Set must never be called and the result is false.
    EXPECT_FALSE(WriteAndSetWallpaper(backend, image, QImage(), [] { return false; }));
    EXPECT_TRUE(backend.setCalls.empty()) << "a failed write shows nothing";

    // The write creates the file inside the callback; Set is called once, afterwards, with the
    // same path.
    EXPECT_TRUE(WriteAndSetWallpaper(backend, image, QImage(), [&] {
        WriteFile(image, "bitmap");
        return true;
    }));
    EXPECT_EQ(backend.setCalls, std::vector<std::string>{image});
    EXPECT_TRUE(backend.fileWasThere);

    backend.setResult = false;
    // The write succeeds but the backend's Set fails, and that failure is the result.
    EXPECT_FALSE(WriteAndSetWallpaper(backend, image, QImage(), [] { return true; }));
}

} // namespace
} // namespace lumora
