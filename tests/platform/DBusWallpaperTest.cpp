// SPDX-License-Identifier: GPL-3.0-or-later
// Plasma and XFCE backends on a private session bus. The binary puts itself
// under dbus-run-session, so it never reaches the desktop of whoever runs it.
#include <gio/gio.h>

#include "FakePlasmaShell.h"
#include "PlasmaWallpaper.h"
#include "TempXdg.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"
#include "WallpaperRestoreRecord.h"
#include "XfceWallpaper.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace lumora {

// gtest calls this PrintTo found by name lookup to show a MonitorInfo in failure messages, instead
// of raw bytes.
void PrintTo(const MonitorInfo& m, std::ostream* out)
{
    *out << m.name << " " << m.width << "x" << m.height << "+" << m.x << "+" << m.y << " scale " << m.scale
         << (m.primary ? " primary" : "");
}

namespace {

// Runs the command through the shell with popen and collects its stdout. status receives pclose's
// wait status, which is 0 only on a normal exit with code 0. Trailing newlines are stripped so
// one-line outputs compare directly.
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
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Single-quotes text for sh. Each ' becomes '\'' (close the quote, an escaped quote, reopen), so
// "it's" becomes 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream truncates the file and is closed at the end of the statement, so the
    // file is complete when the call returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Percent-decodes with GLib. A null result, which GLib returns for invalid input, gives an empty
// string, and the buffer GLib allocated is freed.
std::string Unescape(const std::string& text)
{
    gchar* raw = g_uri_unescape_string(text.c_str(), nullptr);
    std::string result = raw ? raw : "";
    g_free(raw);
    return result;
}

// ---- Plasma ---------------------------------------------------------------

std::string FindNode()
{
    // Only these fixed locations are tried, not PATH. An empty result makes the node-based checks
    // skip.
    for (const char* candidate : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

struct StubDesktop {
    std::string plugin;
    std::string image;
};

// ran is true only when node exited with status 0. printed is what the script passed to print().
// There is one StubDesktop per stub, in stub order.
struct ScriptResult {
    bool ran = false;
    std::string printed;
    std::vector<StubDesktop> desktops;
};

// Runs a recorded script in node against three stub desktops that keep their
// configuration per group, as plasmashell's scripting objects do.
ScriptResult RunInNode(const std::string& node, const std::string& script)
{
    // The stubs mirror the shell objects the scripts use. Config is a flat map keyed by the
    // current group joined with '/' plus the key. The first two desktops start with an image each,
    // and the third uses the colour plugin and has no picture.
    static const char kPrelude[] = R"JS(
var printed = '';
function print(text) { printed += String(text); }
function makeDesktop(plugin, image) {
    var d = { wallpaperPlugin: plugin, currentConfigGroup: [], config: {} };
    d.writeConfig = function (key, value) { this.config[this.currentConfigGroup.join('/') + '/' + key] = String(value); };
    // As the shell's: a key never written reads as undefined.
    d.readConfig = function (key) { return this.config[this.currentConfigGroup.join('/') + '/' + key]; };
    d.config['Wallpaper/org.kde.image/General/Image'] = image;
    return d;
}
var stubDesktops = [makeDesktop('org.kde.image', 'file:///old/one.png'),
                    makeDesktop('org.kde.image', 'file:///old/two.png'),
                    makeDesktop('org.kde.color', '')];
function desktops() { return stubDesktops; }
)JS";
    // Each output field is percent-encoded, so spaces and newlines inside values cannot break the
    // one-line-per-item format parsed below.
    static const char kEpilogue[] = R"JS(
console.log('printed ' + encodeURIComponent(printed));
stubDesktops.forEach(function (d) {
    console.log(encodeURIComponent(d.wallpaperPlugin) + ' ' +
                encodeURIComponent(d.config['Wallpaper/org.kde.image/General/Image'] || ''));
});
)JS";
    const std::string file = test::MakeTempFolder("node") + "/script.js";
    // The recorded script runs inside a function, so its local variables and any return stay
    // inside it.
    WriteFile(file, std::string(kPrelude) + "(function () {\n" + script + "\n})();\n" + kEpilogue);
    int status = -1;
    // stderr is merged into stdout so that node's error message appears in the failure output.
    const std::string out = RunCommand(node + " " + Quote(file) + " 2>&1", &status);
    ScriptResult result;
    result.ran = status == 0;
    EXPECT_TRUE(result.ran) << out;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t blank = line.find(' ');
        // A line that starts with "printed " holds the print buffer; other lines are split at the
        // first space into plugin and image.
        if (line.rfind("printed ", 0) == 0)
            result.printed = Unescape(line.substr(8));
        else if (blank != std::string::npos)
            result.desktops.push_back({Unescape(line.substr(0, blank)), Unescape(line.substr(blank + 1))});
        start = end + 1;
    }
    return result;
}

class PlasmaWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a private session bus the fake shell cannot register, and the test stops.
        ASSERT_TRUE(shell_.Start()) << "no private session bus";
        // This is what the fake returns for scripts that read wallpapers: two desktops' current
        // images.
        shell_.SetReadOutput("image file:///old/one.png\nimage file:///old/two.png\n");
        node_ = FindNode();
    }
    test::FakePlasmaShell shell_;
    std::string node_;
};

TEST_F(PlasmaWallpaperTest, GetSetAndRestoreThroughEvaluateScript)
{
    PlasmaWallpaper plasma;
    const std::string saved = plasma.Get();
    // Get packs a record tag followed by each desktop's image URL.
    EXPECT_EQ(UnpackWallpaperFields(saved),
        (std::vector<std::string>{PlasmaWallpaper::kDesktopsRecord, "file:///old/one.png", "file:///old/two.png"}));

    // A folder name with both characters that must be escaped in the script.
    const std::string folder = test::MakeTempFolder("it's a \\ dir");
    // The folder name holds a quote and a backslash, which the script must escape.
    const std::string image = folder + "/wallpaper.bmp";
    WriteFile(image, "first");
    ASSERT_TRUE(plasma.Set(image));
    // The first Set exposes the picture under the 'a' alias, and that alias holds a copy of the
    // first content.
    const std::string firstUrl = FileUriFromPath(WallpaperAliasName(image, 'a'));
    EXPECT_EQ(ReadFile(WallpaperAliasName(image, 'a')), "first");

    // Plasma now reports the first alias; the next change must use the other.
    shell_.SetReadOutput("image " + firstUrl + "\n");
    // The picture is removed and written again with new content under the same name.
    std::remove(image.c_str());
    WriteFile(image, "second");
    // Plasma now reports the 'a' URL, so this Set has to switch to the 'b' alias, whose URL
    // differs.
    ASSERT_TRUE(plasma.Set(image));
    const std::string secondUrl = FileUriFromPath(WallpaperAliasName(image, 'b'));
    EXPECT_EQ(ReadFile(WallpaperAliasName(image, 'b')), "second");

    ASSERT_TRUE(plasma.Restore(saved));
    const std::vector<std::string> scripts = shell_.Scripts();
    // 6 scripts: Get, a read and a write for each of the two Sets, then Restore.
    ASSERT_EQ(scripts.size(), 6u); // Get; read + write twice; Restore
    EXPECT_EQ(scripts[0], PlasmaWallpaper::GetScript());

    if (node_.empty())
        GTEST_SKIP() << "node is not installed: the scripts were recorded but not run";
    const ScriptResult got = RunInNode(node_, scripts[0]);
    // The colour desktop has no image, so it prints "image " with nothing after it.
    EXPECT_EQ(got.printed, "image file:///old/one.png\nimage file:///old/two.png\nimage \n");

    // Scripts 2 and 4 are the two writes and 5 is Restore. Each write gives all three desktops,
    // the colour one included, the image plugin and the same alias. Restore has only two saved
    // URLs, and the third desktop gets the last of them again.
    const struct {
        size_t script;
        std::vector<std::string> images;
    } expected[] = {
        {2, {firstUrl, firstUrl, firstUrl}},
        {4, {secondUrl, secondUrl, secondUrl}},
        {5, {"file:///old/one.png", "file:///old/two.png", "file:///old/two.png"}},
    };
    for (const auto& e : expected) {
        const ScriptResult result = RunInNode(node_, scripts[e.script]);
        ASSERT_EQ(result.desktops.size(), 3u) << scripts[e.script];
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(result.desktops[i].plugin, "org.kde.image") << "desktop " << i;
            EXPECT_EQ(result.desktops[i].image, e.images[i]) << "script " << e.script << " desktop " << i;
        }
    }
}

TEST_F(PlasmaWallpaperTest, QuotesAndBackslashesReachTheDesktopUnchanged)
{
    // URLs put back by Restore are the desktop's own text, not escaped by us.
    const std::string url = "file:///x/it's\\'; print('injected'); '\\.png";
    PlasmaWallpaper plasma;
    ASSERT_TRUE(plasma.Restore(PackWallpaperFields({url})));
    if (node_.empty())
        GTEST_SKIP() << "node is not installed";
    const ScriptResult result = RunInNode(node_, shell_.Scripts().back());
    ASSERT_EQ(result.desktops.size(), 3u);
    EXPECT_EQ(result.desktops[0].image, url);
    // Nothing was printed, so the URL stayed a string value and was not run as code.
    EXPECT_EQ(result.printed, "");
}

TEST(PlasmaWallpaperWithoutShell, FailsCleanly)
{
    PlasmaWallpaper plasma;
    // With no shell on the bus, every call fails: Get returns "", and Monitors is empty.
    EXPECT_EQ(plasma.Get(), "");
    const std::string folder = test::MakeTempFolder("noshell");
    WriteFile(folder + "/wallpaper.bmp", "x");
    EXPECT_FALSE(plasma.Set(folder + "/wallpaper.bmp"));
    EXPECT_FALSE(plasma.Restore(""));
    EXPECT_TRUE(plasma.Monitors().empty());
    // The MonitorInfo fields in order are name, x, y, width, height, scale and primary.
    EXPECT_FALSE(plasma.SetPerScreen({{{"screen0", 0, 0, 640, 480, 1.0, true}, folder + "/wallpaper.bmp", {}}}));
}

TEST_F(PlasmaWallpaperTest, ScriptLiteralsCarryAnyTextUnchanged)
{
    if (node_.empty())
        GTEST_SKIP() << "node is not installed";
    // Covered: quotes, backslashes, line endings, control bytes, text that would end the literal
    // and call print, multi-byte UTF-8, and the empty string. Each must come back byte for byte.
    const std::string cases[] = {
        "plain",
        "it's",
        "back\\slash\\",
        "line\nend\r\n",
        "tab\tand \x01 control \x7f",
        "\"double\" and '); print('x'); ('",
        "sep\xe2\x80\xa8" "ara\xe2\x80\xa9tors",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
        "",
    };
    for (const std::string& text : cases) {
        const ScriptResult result = RunInNode(node_, "print(" + PlasmaWallpaper::QuoteScriptString(text) + ");");
        EXPECT_EQ(result.printed, text);
    }
}

// A model of plasmashell's desktops that lives in a JSON file between
// scripts, so that what one script writes the next one reads: each
// evaluateScript the fake receives runs in node against it.
class PlasmaModel {
public:
    // Each model keeps its state in a fresh folder, so state.json carries over only between
    // scripts of the same model.
    PlasmaModel(std::string node, const std::string& state)
        : node_(std::move(node))
        , folder_(test::MakeTempFolder("plasma-model"))
    {
        WriteFile(folder_ + "/state.json", state);
    }

    std::string Run(const std::string& script)
    {
        // The state file is given as argv[2]. screenGeometry returns a zero rectangle for a screen
        // number the state does not list, such as -1. Each desktop's config is the object stored
        // in the state, so writeConfig changes what the epilogue saves.
        static const char kPrelude[] = R"JS(
var fs = require('fs');
var state = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
var printed = '';
function print(text) { printed += String(text); }
function screenGeometry(s) {
    var g = state.screens[s];
    return g ? { x: g[0], y: g[1], width: g[2], height: g[3] } : { x: 0, y: 0, width: 0, height: 0 };
}
var model = state.desktops.map(function (saved) {
    var d = { screen: saved.screen, wallpaperPlugin: saved.plugin, currentConfigGroup: [], config: saved.config };
    d.writeConfig = function (key, value) { this.config[this.currentConfigGroup.join('/') + '/' + key] = String(value); };
    // As the shell's: a key never written reads as undefined.
    d.readConfig = function (key) { return this.config[this.currentConfigGroup.join('/') + '/' + key]; };
    return d;
});
function desktops() { return model; }
)JS";
        // After the script, the desktops are written back to the same file, so the next script
        // starts from these changes; then the print buffer goes to stdout.
        static const char kEpilogue[] = R"JS(
state.desktops = model.map(function (d) { return { screen: d.screen, plugin: d.wallpaperPlugin, config: d.config }; });
fs.writeFileSync(process.argv[2], JSON.stringify(state));
process.stdout.write(printed);
)JS";
        const std::string file = folder_ + "/script.js";
        WriteFile(file, std::string(kPrelude) + "(function () {\n" + script + "\n})();\n" + kEpilogue);
        int status = -1;
        const std::string out
            = RunCommand(node_ + " " + Quote(file) + " " + Quote(folder_ + "/state.json") + " 2>&1", &status);
        // A failure is counted, not asserted; TearDown and the tests check that failures is zero.
        if (status != 0) {
            ++failures;
            std::fprintf(stderr, "script failed in node: %s\n%s\n", out.c_str(), script.c_str());
        }
        return out;
    }

    struct Desktop {
        int screen = 0;
        std::string plugin;
        std::string image;
        bool operator==(const Desktop&) const = default;
    };
    // Reads only the Image key of each desktop. A missing key reads as "", so a desktop without it
    // and one with an empty value compare alike.
    std::vector<Desktop> Desktops() const
    {
        const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(folder_ + "/state.json"))).object();
        std::vector<Desktop> desktops;
        for (const QJsonValue& value : state.value("desktops").toArray()) {
            const QJsonObject d = value.toObject();
            desktops.push_back({d.value("screen").toInt(), d.value("plugin").toString().toStdString(),
                d.value("config").toObject().value("Wallpaper/org.kde.image/General/Image").toString().toStdString()});
        }
        return desktops;
    }

    std::atomic<int> failures{0};

private:
    std::string node_;
    std::string folder_;
};

// Lets gtest print a Desktop when a comparison of Desktops fails.
std::ostream& operator<<(std::ostream& out, const PlasmaModel::Desktop& d)
{
    return out << "{screen " << d.screen << ", " << d.plugin << ", " << d.image << "}";
}

// A landscape screen 0, a portrait screen 1 to its right, a second activity
// with a colour on screen 0, and a desktop left from a screen unplugged.
constexpr const char kTwoScreens[] = R"JSON({
  "screens": [[0, 0, 1920, 1080], [1920, 0, 1080, 1920]],
  "desktops": [
    {"screen": 0, "plugin": "org.kde.image", "config": {"Wallpaper/org.kde.image/General/Image": "file:///old/zero.png"}},
    {"screen": 1, "plugin": "org.kde.image", "config": {"Wallpaper/org.kde.image/General/Image": "file:///old/one.png"}},
    {"screen": 0, "plugin": "org.kde.color", "config": {"Wallpaper/org.kde.image/General/Image": "file:///old/other.png"}},
    {"screen": -1, "plugin": "org.kde.image", "config": {"Wallpaper/org.kde.image/General/Image": "file:///old/gone.png"}}
  ]
})JSON";

class PlasmaPerScreenTest : public PlasmaWallpaperTest {
protected:
    void SetUp() override
    {
        PlasmaWallpaperTest::SetUp();
        // GTEST_SKIP in SetUp skips the test body too. In that case model_ stays null, which
        // TearDown checks for.
        if (node_.empty())
            GTEST_SKIP() << "node is not installed: the model of the desktops cannot run";
        model_ = std::make_unique<PlasmaModel>(node_, kTwoScreens);
        // From here on, every evaluateScript the fake shell receives runs in node against the
        // model, and the model's output is returned as the reply.
        shell_.SetResponder([this](const std::string& script) { return model_->Run(script); });
        // A folder name that a script would choke on if it were not quoted.
        folder_ = test::MakeTempFolder("it's a \\ dir");
        left_ = folder_ + "/wallpaper-screen0.bmp";
        right_ = folder_ + "/wallpaper-screen1.bmp";
    }
    void TearDown() override
    {
        if (model_) {
            EXPECT_EQ(model_->failures, 0);
        }
    }

    std::vector<ScreenPicture> Pictures(const std::vector<MonitorInfo>& monitors)
    {
        std::vector<ScreenPicture> pictures;
        for (const MonitorInfo& m : monitors)
            pictures.push_back({m, m.name == "screen1" ? right_ : left_, {}});
        return pictures;
    }

    std::unique_ptr<PlasmaModel> model_;
    std::string folder_, left_, right_;
};

TEST_F(PlasmaPerScreenTest, EachScreenGetsItsPictureAndRestorePutsEveryDesktopBack)
{
    PlasmaWallpaper plasma;
    const std::string saved = plasma.Get();
    const std::vector<PlasmaModel::Desktop> before = model_->Desktops();

    const std::vector<MonitorInfo> monitors = plasma.Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    // screen0 is the primary, at 0,0 and 1920x1080, taken from the model's first screen geometry.
    EXPECT_EQ(monitors[0], (MonitorInfo{"screen0", 0, 0, 1920, 1080, 1.0, true}));
    EXPECT_EQ(monitors[1], (MonitorInfo{"screen1", 1920, 0, 1080, 1920, 1.0, false}));
    EXPECT_TRUE(monitors[1].IsPortrait());

    std::string shownBefore[2];
    for (const char* round : {"first", "second"}) {
        std::remove(left_.c_str());
        std::remove(right_.c_str());
        WriteFile(left_, std::string("left ") + round);
        WriteFile(right_, std::string("right ") + round);
        const size_t scriptsBefore = shell_.Scripts().size();
        ASSERT_TRUE(plasma.SetPerScreen(Pictures(monitors))) << round;
        // Setting both screens takes a single script, not one per screen.
        EXPECT_EQ(shell_.Scripts().size(), scriptsBefore + 1) << "one evaluateScript call sets every screen";

        const std::vector<PlasmaModel::Desktop> now = model_->Desktops();
        ASSERT_EQ(now.size(), 4u);
        // Desktops 0 to 2, including the colour one on screen 0, must switch to the image plugin
        // and show the file for their own screen, checked by reading the content behind the URL.
        for (size_t i : {0u, 1u, 2u}) {
            EXPECT_EQ(now[i].plugin, "org.kde.image") << "desktop " << i;
            EXPECT_EQ(ReadFile(PathFromFileUri(now[i].image)),
                std::string(now[i].screen == 1 ? "right " : "left ") + round)
                << "desktop " << i << " shows " << now[i].image;
        }
        // Desktop 3 has screen -1, so it matches no monitor and must stay exactly as it was.
        EXPECT_EQ(now[3], before[3]) << "a desktop without a screen is left alone";
        // A new path each round, or Plasma would keep the picture it has.
        EXPECT_NE(now[0].image, shownBefore[0]);
        EXPECT_NE(now[1].image, shownBefore[1]);
        EXPECT_NE(now[0].image, now[1].image);
        shownBefore[0] = now[0].image;
        shownBefore[1] = now[1].image;
    }

    // Restore puts back every desktop's image, including desktop 2's image under its former colour
    // plugin.
    ASSERT_TRUE(plasma.Restore(saved));
    const std::vector<PlasmaModel::Desktop> after = model_->Desktops();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].image, before[i].image) << "desktop " << i;
}

TEST_F(PlasmaPerScreenTest, AScreenAtTwiceTheScaleGetsItsOwnPixels)
{
    // Lumora's Qt sees screen 0 at a ratio of 2 (Qt's offscreen platform,
    // configured like a Wayland session that scales it).
    const std::string config = test::MakeTempFolder("offscreen") + "/screens.json";
    // DP-1 has a device pixel ratio of 2 and DP-2 a ratio of 1, both at 96 dpi.
    WriteFile(config, R"({"screens": [
        {"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2},
        {"name": "DP-2", "x": 1920, "y": 0, "width": 1080, "height": 1920, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    std::string program = "test", option = "-platform", platform = "offscreen:configfile=" + config;
    char* argv[] = {program.data(), option.data(), platform.data(), nullptr};
    int argc = 3;
    QGuiApplication app(argc, argv);
    PlasmaWallpaper plasma;
    // screen0 is reported in device pixels: 1920x1080 * 2 = 3840x2160, scale 2.0, with its
    // position kept. screen1 is unchanged.
    EXPECT_EQ(plasma.Monitors(), (std::vector<MonitorInfo>{{"screen0", 0, 0, 3840, 2160, 2.0, true},
                                     {"screen1", 1920, 0, 1080, 1920, 1.0, false}}));
}

TEST_F(PlasmaPerScreenTest, AScreenGoneOrAddedOrUnknownLeavesEveryDesktopAsItWas)
{
    WriteFile(left_, "left");
    WriteFile(right_, "right");
    const MonitorInfo zero{"screen0", 0, 0, 1920, 1080, 1.0, true};
    const MonitorInfo one{"screen1", 1920, 0, 1080, 1920, 1.0, false};
    const MonitorInfo two{"screen2", 3000, 0, 800, 600, 1.0, false};
    // reachesPlasma tells where the request is refused. When true, the mismatch shows only inside
    // Plasma, so one script is sent. When false, the request is refused before any script is sent.
    const struct {
        const char* what;
        std::vector<MonitorInfo> monitors;
        bool reachesPlasma;
    } cases[] = {
        {"a screen unplugged since the layout was read", {zero, one, two}, true},
        {"a screen plugged in since the layout was read", {zero}, true},
        {"a name that is no Plasma screen", {zero, {"HDMI-1", 1920, 0, 1080, 1920, 1.0, false}}, false},
        {"one screen twice", {zero, zero}, false},
        {"nothing at all", {}, false},
    };
    PlasmaWallpaper plasma;
    const std::vector<PlasmaModel::Desktop> before = model_->Desktops();
    for (const auto& c : cases) {
        const size_t scriptsBefore = shell_.Scripts().size();
        EXPECT_FALSE(plasma.SetPerScreen(Pictures(c.monitors))) << c.what;
        EXPECT_EQ(shell_.Scripts().size(), scriptsBefore + (c.reachesPlasma ? 1 : 0)) << c.what;
        // In every case, sent or not, no desktop may change.
        EXPECT_EQ(model_->Desktops(), before) << c.what;
    }
}

// Desktops where the user never chose a picture: one with no Image entry
// at all, one with an empty one. Both show Plasma's default picture.
constexpr const char* kDefaultDesktops = R"JSON({
  "screens": [[0, 0, 1920, 1080], [1920, 0, 1920, 1080]],
  "desktops": [
    {"screen": 0, "plugin": "org.kde.image", "config": {}},
    {"screen": 1, "plugin": "org.kde.image", "config": {"Wallpaper/org.kde.image/General/Image": ""}},
    {"screen": 0, "plugin": "org.kde.image", "config": {"Wallpaper/org.kde.image/General/Image": "file:///old/mine.png"}}
  ]
})JSON";

TEST_F(PlasmaWallpaperTest, PlasmasDefaultPictureComesBackOnQuitAndAfterAKill)
{
    if (node_.empty())
        GTEST_SKIP() << "node is not installed: the model of the desktops cannot run";
    // Each pass starts a new model. killed = false ends the record normally; killed = true leaves
    // it open, as a killed run would.
    for (const bool killed : {false, true}) {
        PlasmaModel model(node_, kDefaultDesktops);
        shell_.SetResponder([&model](const std::string& script) { return model.Run(script); });
        const std::string settings = test::MakeTempFolder("plasma-record");
        const std::string image = test::MakeTempFolder("plasma-image") + "/wallpaper.bmp";
        WriteFile(image, "ours");
        std::string saved;
        {
            PlasmaWallpaper plasma;
            // The record lives in the settings folder under the backend's name, so a later run
            // with a new backend object finds it.
            WallpaperRestoreRecord record(settings, plasma.Name());
            // Begin returns the state to come back to, and End puts it back.
            saved = record.Begin(plasma);
            ASSERT_TRUE(plasma.Set(image)) << killed;
            if (!killed) {
                EXPECT_TRUE(record.End(plasma, saved)) << "--quit";
            }
        }
        if (killed) {
            // The next start finds the record of the run that was killed and
            // puts back what it holds, not the picture Plasma shows now.
            PlasmaWallpaper plasma;
            WallpaperRestoreRecord record(settings, plasma.Name());
            // The record is still open from the killed run, so Begin must return the state saved
            // then, not the picture Plasma shows now.
            const std::string again = record.Begin(plasma);
            EXPECT_EQ(again, saved);
            EXPECT_TRUE(record.End(plasma, again)) << "start after kill -9";
        }
        const std::vector<PlasmaModel::Desktop> after = model.Desktops();
        ASSERT_EQ(after.size(), 3u);
        // Desktop 0 had no Image key and desktop 1 an empty one. Both must end up empty, not with
        // the picture from the stub or from Lumora.
        EXPECT_EQ(after[0].image, "") << killed << ": Plasma's default again";
        EXPECT_EQ(after[1].image, "") << killed;
        EXPECT_EQ(after[2].image, "file:///old/mine.png") << killed;
        EXPECT_EQ(model.failures, 0);
        // The responder is cleared before this pass's model goes out of scope at the end of the
        // loop.
        shell_.SetResponder({});
    }
}

// ---- XFCE -----------------------------------------------------------------

std::string XfconfGet(const std::string& property)
{
    int status = -1;
    std::string value = RunCommand("xfconf-query -c xfce4-desktop -p " + Quote(property) + " 2>/dev/null", &status);
    // A failed query, for example on a property that does not exist, gives "(unset)", so tests can
    // tell a removed property from an empty one.
    return status == 0 ? value : "(unset)";
}

void XfconfSet(const std::string& property, const std::string& type, const std::string& value)
{
    int status = -1;
    // -n creates the property if it is missing; -t gives its type.
    const std::string out = RunCommand("xfconf-query -c xfce4-desktop -n -p " + Quote(property) + " -t " + type + " -s "
            + Quote(value) + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
}

class XfceWallpaperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // xfconfd is started by the bus: give it our temporary home, not the
        // environment the bus itself was started with.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return;
        GVariantBuilder env;
        g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
        // UpdateActivationEnvironment sets these variables for services the bus starts later, so
        // xfconfd reads and writes under the test's home.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            g_variant_builder_add(&env, "{ss}", name, std::getenv(name));
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        g_object_unref(bus);
    }
    void SetUp() override
    {
        if (::access("/usr/bin/xfconf-query", X_OK) != 0)
            GTEST_SKIP() << "xfconf is not installed";
        // The whole /backdrop tree is removed recursively, so each test starts from an empty
        // channel.
        RunCommand("xfconf-query -c xfce4-desktop -p /backdrop -r -R 2>/dev/null");
        folder_ = test::MakeTempFolder("xfce");
        image_ = folder_ + "/wallpaper.bmp";
    }
    std::string folder_, image_;
};

TEST_F(XfceWallpaperTest, SetsEveryExistingLastImageAndRestoresThem)
{
    const std::vector<std::string> properties = {
        "/backdrop/screen0/monitor0/workspace0/last-image",
        "/backdrop/screen0/monitor0/workspace1/last-image",
        "/backdrop/screen0/monitorHDMI-1/workspace0/last-image",
    };
    for (size_t i = 0; i < properties.size(); ++i)
        XfconfSet(properties[i], "string", "/usr/share/backgrounds/user" + std::to_string(i) + ".png");
    // image-style is set so the test can show that Set leaves settings other than last-image
    // alone.
    XfconfSet("/backdrop/screen0/monitor0/workspace0/image-style", "int", "5");

    XfceWallpaper xfce;
    const std::string saved = xfce.Get();
    ASSERT_FALSE(saved.empty());

    WriteFile(image_, "first");
    ASSERT_TRUE(xfce.Set(image_));
    const std::string first = XfconfGet(properties[0]);
    // The stored value is a path whose content is the picture's, not the picture's own path.
    EXPECT_EQ(ReadFile(first), "first");
    for (const std::string& property : properties)
        EXPECT_EQ(XfconfGet(property), first) << property;

    std::remove(image_.c_str());
    WriteFile(image_, "second");
    ASSERT_TRUE(xfce.Set(image_));
    const std::string second = XfconfGet(properties[0]);
    EXPECT_NE(second, first) << "an unchanged value would not make xfdesktop reload";
    EXPECT_EQ(ReadFile(second), "second");
    // image-style keeps the 5 written before Set.
    EXPECT_EQ(XfconfGet("/backdrop/screen0/monitor0/workspace0/image-style"), "5");

    // Restore must put back all three original values, including the one for HDMI-1.
    ASSERT_TRUE(xfce.Restore(saved));
    for (size_t i = 0; i < properties.size(); ++i)
        EXPECT_EQ(XfconfGet(properties[i]), "/usr/share/backgrounds/user" + std::to_string(i) + ".png");
}

TEST_F(XfceWallpaperTest, CreatesOnePerMonitorWhenThereIsNoneAndRemovesThemOnRestore)
{
    // These monitor names are used only when the channel has no last-image property of its own.
    XfceWallpaper xfce({"monitorVirtual-1", "monitorHDMI-2"});
    const std::string saved = xfce.Get();
    ASSERT_FALSE(saved.empty()) << "an empty channel is a state to come back to";

    WriteFile(image_, "only");
    ASSERT_TRUE(xfce.Set(image_));
    const std::string a = "/backdrop/screen0/monitorVirtual-1/workspace0/last-image";
    const std::string b = "/backdrop/screen0/monitorHDMI-2/workspace0/last-image";
    // The first Set uses the 'a' alias, and every created property gets the same value.
    EXPECT_EQ(XfconfGet(a), WallpaperAliasName(image_, 'a'));
    EXPECT_EQ(XfconfGet(b), WallpaperAliasName(image_, 'a'));

    ASSERT_TRUE(xfce.Restore(saved));
    // Restore removes the properties Set created, because the saved state had none.
    EXPECT_EQ(XfconfGet(a), "(unset)");
    EXPECT_EQ(XfconfGet(b), "(unset)");
    EXPECT_FALSE(xfce.Restore("")) << "nothing saved must change nothing";
}

// A landscape HDMI-1 and a portrait DP-2 to its right; the channel knows
// HDMI-1 on two workspaces and a monitor unplugged long ago, not DP-2 yet.
class XfcePerMonitorTest : public XfceWallpaperTest {
protected:
    void SetUp() override
    {
        XfceWallpaperTest::SetUp();
        if (IsSkipped())
            return;
        // Seeds the channel with the three user images before each test.
        for (const auto& [property, value] : kUserImages)
            XfconfSet(property, "string", value);
        XfconfSet("/backdrop/screen0/monitorHDMI-1/workspace0/image-style", "int", "5");
        left_ = folder_ + "/wallpaper-HDMI-1.bmp";
        right_ = folder_ + "/wallpaper-DP-2.bmp";
    }

    XfceWallpaper Backend()
    {
        // The layout function reads layout_ each time it is called, so a test can change the
        // layout between calls on the same backend.
        return XfceWallpaper({}, [this] { return layout_; });
    }
    std::vector<ScreenPicture> Pictures(const std::vector<MonitorInfo>& monitors) const
    {
        std::vector<ScreenPicture> pictures;
        for (const MonitorInfo& m : monitors)
            pictures.push_back({m, m.name == "DP-2" ? right_ : left_, {}});
        return pictures;
    }
    static std::string Property(const std::string& monitor, int workspace)
    {
        // Property("HDMI-1", 0) gives "/backdrop/screen0/monitorHDMI-1/workspace0/last-image".
        return "/backdrop/screen0/monitor" + monitor + "/workspace" + std::to_string(workspace) + "/last-image";
    }

    const MonitorInfo hdmi_{"HDMI-1", 0, 0, 1920, 1080, 1.0, true};
    const MonitorInfo dp_{"DP-2", 1920, 0, 1080, 1920, 1.0, false};
    std::vector<MonitorInfo> layout_{hdmi_, dp_};
    std::string left_, right_;
    static inline const std::vector<std::pair<std::string, std::string>> kUserImages = {
        {Property("HDMI-1", 0), "/usr/share/backgrounds/hdmi0.png"},
        {Property("HDMI-1", 1), "/usr/share/backgrounds/hdmi1.png"},
        {Property("Old-3", 0), "/usr/share/backgrounds/old.png"},
    };
};

TEST_F(XfcePerMonitorTest, EachMonitorGetsItsPictureOnEveryWorkspaceAndRestorePutsThemBack)
{
    XfceWallpaper xfce = Backend();
    const std::string saved = xfce.Get();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(xfce.Monitors(), layout_);

    std::string shown[2];
    for (const char* round : {"first", "second"}) {
        std::remove(left_.c_str());
        std::remove(right_.c_str());
        WriteFile(left_, std::string("left ") + round);
        WriteFile(right_, std::string("right ") + round);
        ASSERT_TRUE(xfce.SetPerScreen(Pictures(layout_))) << round;
        const std::string hdmi = XfconfGet(Property("HDMI-1", 0));
        const std::string dp = XfconfGet(Property("DP-2", 0));
        EXPECT_EQ(ReadFile(hdmi), std::string("left ") + round);
        EXPECT_EQ(ReadFile(dp), std::string("right ") + round);
        EXPECT_EQ(XfconfGet(Property("HDMI-1", 1)), hdmi);
        // DP-2 had no property before. It gets one for workspace 0 and for workspace 1, because
        // HDMI-1 has both.
        EXPECT_EQ(XfconfGet(Property("DP-2", 1)), dp) << "the new monitor gets the workspaces the others have";
        // Old-3 is not in the layout, so per-screen changes leave it alone.
        EXPECT_EQ(XfconfGet(Property("Old-3", 0)), "/usr/share/backgrounds/old.png");
        EXPECT_NE(hdmi, shown[0]) << "an unchanged value would not make xfdesktop reload";
        EXPECT_NE(dp, shown[1]);
        shown[0] = hdmi;
        shown[1] = dp;
    }
    EXPECT_EQ(XfconfGet("/backdrop/screen0/monitorHDMI-1/workspace0/image-style"), "5");

    // Back to one picture everywhere: every monitor's properties follow.
    WriteFile(image_, "same");
    ASSERT_TRUE(xfce.Set(image_));
    // Set with a single picture also rewrites Old-3, unlike SetPerScreen.
    for (const std::string& property : {Property("HDMI-1", 0), Property("DP-2", 1), Property("Old-3", 0)})
        EXPECT_EQ(ReadFile(XfconfGet(property)), "same") << property;

    ASSERT_TRUE(xfce.Restore(saved));
    for (const auto& [property, value] : kUserImages)
        EXPECT_EQ(XfconfGet(property), value);
    // The DP-2 properties did not exist when Get saved, so Restore removes them.
    EXPECT_EQ(XfconfGet(Property("DP-2", 0)), "(unset)");
    EXPECT_EQ(XfconfGet(Property("DP-2", 1)), "(unset)");
}

TEST_F(XfcePerMonitorTest, AMonitorGoneOrAddedOrAStrayNameWritesNothing)
{
    WriteFile(left_, "left");
    WriteFile(right_, "right");
    const MonitorInfo third{"HDMI-2", 3000, 0, 800, 600, 1.0, false};
    const struct {
        const char* what;
        std::vector<MonitorInfo> layoutNow;
        std::vector<MonitorInfo> pictured;
    } cases[] = {
        {"a monitor unplugged since the layout was read", {hdmi_}, {hdmi_, dp_}},
        {"a monitor plugged in since the layout was read", {hdmi_, dp_, third}, {hdmi_, dp_}},
        {"a name that would reach another property", {hdmi_, dp_}, {hdmi_, {"DP-2/../../x", 0, 0, 9, 9, 1.0, false}}},
        {"one monitor twice", {hdmi_, dp_}, {hdmi_, hdmi_}},
        {"nothing at all", {hdmi_, dp_}, {}},
    };
    XfceWallpaper xfce = Backend();
    for (const auto& c : cases) {
        layout_ = c.layoutNow;
        EXPECT_FALSE(xfce.SetPerScreen(Pictures(c.pictured))) << c.what;
        for (const auto& [property, value] : kUserImages)
            EXPECT_EQ(XfconfGet(property), value) << c.what;
        EXPECT_EQ(XfconfGet(Property("DP-2", 0)), "(unset)") << c.what;
    }
    // A picture that is not there cannot be linked: nothing is written either.
    layout_ = {hdmi_, dp_};
    // Once the right picture is gone, the request fails, and HDMI-1 keeps its value even though
    // its own file still exists.
    std::remove(right_.c_str());
    EXPECT_FALSE(xfce.SetPerScreen(Pictures(layout_)));
    EXPECT_EQ(XfconfGet(Property("HDMI-1", 0)), "/usr/share/backgrounds/hdmi0.png");
}

} // namespace

// xfconfd writes its channel to the temporary home when it ends; it is ended
// here, before that home is removed, or it would leave the folder behind.
void StopXfconfd()
{
    // If the bus cannot be reached there is nothing to stop.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    const auto call = [bus](const char* method) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", method, g_variant_new("(s)", "org.xfce.Xfconf"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    // Asks the bus for the process ID of the connection that owns org.xfce.Xfconf. If xfconfd
    // never started, the call fails and nothing is sent.
    if (GVariant* reply = call("GetConnectionUnixProcessID")) {
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        // After SIGTERM, kill with signal 0 checks whether the process still exists, up to 200
        // times 50 ms, which is 10 seconds.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0) {
            for (int i = 0; i < 200 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
                ::usleep(50 * 1000);
        }
    }
    g_object_unref(bus);
}

} // namespace lumora

// Re-runs itself under dbus-run-session unless it already has a private bus.
int main(int argc, char** argv)
{
    // The variable marks the copy started under dbus-run-session. It is set before execvp so that
    // copy inherits it and does not re-run itself again.
    if (!std::getenv("LUMORA_PRIVATE_BUS")) {
        ::setenv("LUMORA_PRIVATE_BUS", "1", 1);
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        // execvp returns only when it fails, for example when dbus-run-session is not installed.
        std::perror("dbus-run-session");
        return 1;
    }
    // Runs once before InitGoogleTest, so the temporary XDG setup exists before
    // XfceWallpaperTest::SetUpTestSuite passes HOME and the XDG variables to the bus.
    lumora::test::Xdg();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Runs after all tests and before main returns.
    lumora::StopXfconfd();
    return result;
}
