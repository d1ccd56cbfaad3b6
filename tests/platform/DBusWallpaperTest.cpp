// SPDX-License-Identifier: GPL-3.0-or-later
// Plasma and XFCE backends on a private session bus. The binary puts itself
// under dbus-run-session, so it never reaches the desktop of whoever runs it.
#include <gio/gio.h>

#include "FakePlasmaShell.h"
#include "PlasmaWallpaper.h"
#include "TempXdg.h"
#include "WallpaperAlias.h"
#include "WallpaperFields.h"
#include "XfceWallpaper.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace lumora {
namespace {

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
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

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

struct ScriptResult {
    bool ran = false;
    std::string printed;
    std::vector<StubDesktop> desktops;
};

// Runs a recorded script in node against three stub desktops that keep their
// configuration per group, as plasmashell's scripting objects do.
ScriptResult RunInNode(const std::string& node, const std::string& script)
{
    static const char kPrelude[] = R"JS(
var printed = '';
function print(text) { printed += String(text); }
function makeDesktop(plugin, image) {
    var d = { wallpaperPlugin: plugin, currentConfigGroup: [], config: {} };
    d.writeConfig = function (key, value) { this.config[this.currentConfigGroup.join('/') + '/' + key] = String(value); };
    d.readConfig = function (key) {
        var v = this.config[this.currentConfigGroup.join('/') + '/' + key];
        return v === undefined ? '' : v;
    };
    d.config['Wallpaper/org.kde.image/General/Image'] = image;
    return d;
}
var stubDesktops = [makeDesktop('org.kde.image', 'file:///old/one.png'),
                    makeDesktop('org.kde.image', 'file:///old/two.png'),
                    makeDesktop('org.kde.color', '')];
function desktops() { return stubDesktops; }
)JS";
    static const char kEpilogue[] = R"JS(
console.log('printed ' + encodeURIComponent(printed));
stubDesktops.forEach(function (d) {
    console.log(encodeURIComponent(d.wallpaperPlugin) + ' ' +
                encodeURIComponent(d.config['Wallpaper/org.kde.image/General/Image'] || ''));
});
)JS";
    const std::string file = test::MakeTempFolder("node") + "/script.js";
    WriteFile(file, std::string(kPrelude) + "(function () {\n" + script + "\n})();\n" + kEpilogue);
    int status = -1;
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
        ASSERT_TRUE(shell_.Start()) << "no private session bus";
        shell_.SetReadOutput("file:///old/one.png\nfile:///old/two.png\n");
        node_ = FindNode();
    }
    test::FakePlasmaShell shell_;
    std::string node_;
};

TEST_F(PlasmaWallpaperTest, GetSetAndRestoreThroughEvaluateScript)
{
    PlasmaWallpaper plasma;
    const std::string saved = plasma.Get();
    EXPECT_EQ(UnpackWallpaperFields(saved), (std::vector<std::string>{"file:///old/one.png", "file:///old/two.png"}));

    // A folder name with both characters that must be escaped in the script.
    const std::string folder = test::MakeTempFolder("it's a \\ dir");
    const std::string image = folder + "/wallpaper.bmp";
    WriteFile(image, "first");
    ASSERT_TRUE(plasma.Set(image));
    const std::string firstUrl = FileUriFromPath(WallpaperAliasName(image, 'a'));
    EXPECT_EQ(ReadFile(WallpaperAliasName(image, 'a')), "first");

    // Plasma now reports the first alias; the next change must use the other.
    shell_.SetReadOutput(firstUrl + "\n");
    std::remove(image.c_str());
    WriteFile(image, "second");
    ASSERT_TRUE(plasma.Set(image));
    const std::string secondUrl = FileUriFromPath(WallpaperAliasName(image, 'b'));
    EXPECT_EQ(ReadFile(WallpaperAliasName(image, 'b')), "second");

    ASSERT_TRUE(plasma.Restore(saved));
    const std::vector<std::string> scripts = shell_.Scripts();
    ASSERT_EQ(scripts.size(), 6u); // Get; read + write twice; Restore
    EXPECT_EQ(scripts[0], PlasmaWallpaper::GetScript());

    if (node_.empty())
        GTEST_SKIP() << "node is not installed: the scripts were recorded but not run";
    const ScriptResult got = RunInNode(node_, scripts[0]);
    EXPECT_EQ(got.printed, "file:///old/one.png\nfile:///old/two.png\n\n");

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
    EXPECT_EQ(result.printed, "");
}

TEST(PlasmaWallpaperWithoutShell, FailsCleanly)
{
    PlasmaWallpaper plasma;
    EXPECT_EQ(plasma.Get(), "");
    const std::string folder = test::MakeTempFolder("noshell");
    WriteFile(folder + "/wallpaper.bmp", "x");
    EXPECT_FALSE(plasma.Set(folder + "/wallpaper.bmp"));
    EXPECT_FALSE(plasma.Restore(""));
}

// ---- XFCE -----------------------------------------------------------------

std::string XfconfGet(const std::string& property)
{
    int status = -1;
    std::string value = RunCommand("xfconf-query -c xfce4-desktop -p " + Quote(property) + " 2>/dev/null", &status);
    return status == 0 ? value : "(unset)";
}

void XfconfSet(const std::string& property, const std::string& type, const std::string& value)
{
    int status = -1;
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
    XfconfSet("/backdrop/screen0/monitor0/workspace0/image-style", "int", "5");

    XfceWallpaper xfce;
    const std::string saved = xfce.Get();
    ASSERT_FALSE(saved.empty());

    WriteFile(image_, "first");
    ASSERT_TRUE(xfce.Set(image_));
    const std::string first = XfconfGet(properties[0]);
    EXPECT_EQ(ReadFile(first), "first");
    for (const std::string& property : properties)
        EXPECT_EQ(XfconfGet(property), first) << property;

    std::remove(image_.c_str());
    WriteFile(image_, "second");
    ASSERT_TRUE(xfce.Set(image_));
    const std::string second = XfconfGet(properties[0]);
    EXPECT_NE(second, first) << "an unchanged value would not make xfdesktop reload";
    EXPECT_EQ(ReadFile(second), "second");
    EXPECT_EQ(XfconfGet("/backdrop/screen0/monitor0/workspace0/image-style"), "5");

    ASSERT_TRUE(xfce.Restore(saved));
    for (size_t i = 0; i < properties.size(); ++i)
        EXPECT_EQ(XfconfGet(properties[i]), "/usr/share/backgrounds/user" + std::to_string(i) + ".png");
}

TEST_F(XfceWallpaperTest, CreatesOnePerMonitorWhenThereIsNoneAndRemovesThemOnRestore)
{
    XfceWallpaper xfce({"monitorVirtual-1", "monitorHDMI-2"});
    const std::string saved = xfce.Get();
    ASSERT_FALSE(saved.empty()) << "an empty channel is a state to come back to";

    WriteFile(image_, "only");
    ASSERT_TRUE(xfce.Set(image_));
    const std::string a = "/backdrop/screen0/monitorVirtual-1/workspace0/last-image";
    const std::string b = "/backdrop/screen0/monitorHDMI-2/workspace0/last-image";
    EXPECT_EQ(XfconfGet(a), WallpaperAliasName(image_, 'a'));
    EXPECT_EQ(XfconfGet(b), WallpaperAliasName(image_, 'a'));

    ASSERT_TRUE(xfce.Restore(saved));
    EXPECT_EQ(XfconfGet(a), "(unset)");
    EXPECT_EQ(XfconfGet(b), "(unset)");
    EXPECT_FALSE(xfce.Restore("")) << "nothing saved must change nothing";
}

} // namespace
} // namespace lumora

// Re-runs itself under dbus-run-session unless it already has a private bus.
int main(int argc, char** argv)
{
    if (!std::getenv("LUMORA_PRIVATE_BUS")) {
        ::setenv("LUMORA_PRIVATE_BUS", "1", 1);
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("dbus-run-session");
        return 1;
    }
    lumora::test::Xdg();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
