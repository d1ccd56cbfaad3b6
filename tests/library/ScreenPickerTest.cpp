// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"
#include "LibraryTestUtil.h"
#include "ScreenPicker.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <QImage>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

using lumora::ManualClock;
using lumora::MonitorInfo;
using lumora::PictureShape;
using lumora::ScreenPicker;
using lumora::test::MakeTempFolder;
using lumora::test::TouchFile;

namespace {

// A file's shape comes from its name: "p..." portrait, "l..." landscape,
// anything else unreadable.
PictureShape ShapeByName(const std::string& path)
{
    // The character after the last slash decides the shape. For a bare name with no slash, rfind
    // gives npos, and npos + 1 wraps to 0, so the first character is used. For example
    // "/tmp/x/p2.jpg" gives 'p' and so Portrait, while "u1.jpg" gives Unknown.
    const char c = path[path.rfind('/') + 1];
    return c == 'p' ? PictureShape::Portrait : c == 'l' ? PictureShape::Landscape : PictureShape::Unknown;
}

char Letter(PictureShape s)
{
    // Turns a shape into the one-letter code used by PickCase::screens and PickCase::changes, so a
    // whole change can be compared as one string such as "LP".
    return s == PictureShape::Portrait ? 'P' : s == PictureShape::Landscape ? 'L' : 'U';
}

// "LP": a 1920x1080 monitor and a 1080x1920 one, side by side; the first is primary.
std::vector<MonitorInfo> Monitors(const std::string& shapes)
{
    // Each letter adds one monitor to the right of the ones before it. For "LP" the first monitor
    // is 1920x1080 at x=0 and the second is 1080x1920 at x=1920, because x grows by each width.
    std::vector<MonitorInfo> out;
    int x = 0;
    for (const char c : shapes) {
        MonitorInfo m;
        m.name = "OUT-" + std::to_string(out.size());
        m.x = x;
        // Only 'P' makes a portrait monitor; any other letter, including 'L', gives landscape.
        m.width = c == 'P' ? 1080 : 1920;
        m.height = c == 'P' ? 1920 : 1080;
        // out is empty only on the first pass, so exactly one monitor, the first, is primary.
        m.primary = out.empty();
        x += m.width;
        out.push_back(m);
    }
    return out;
}

// One table row. screens goes to Monitors letter by letter, and pictures are file names created
// empty in a temporary folder, whose first letter sets their shape through ShapeByName.
struct PickCase {
    const char* name;
    const char* screens;
    std::vector<std::string> pictures;
    // The shapes each change shows, screen by screen; empty: no picture.
    std::vector<std::string> changes;
};

class ScreenPicking : public ::testing::TestWithParam<PickCase> {};

TEST_P(ScreenPicking, FollowsTheCycleAcrossScreens)
{
    const PickCase& c = GetParam();
    const std::string folder = MakeTempFolder("screens");
    for (const std::string& p : c.pictures)
        TouchFile(folder + "/" + p);
    ManualClock clock;
    // The library is put in sequential rather than random mode, so each change picks pictures in a
    // fixed order and the table can list the exact shapes each change should give.
    CWallpaperLibrary library("", clock);
    library.modeRandom = false;
    library.modeSequential = true;
    library.FindOrAddFolder(folder);
    ScreenPicker picker(ShapeByName);
    const std::vector<MonitorInfo> monitors = Monitors(c.screens);

    std::multiset<std::string> seenThisCycle;
    // Integer division gives the number of whole changes that fit before the cycle ends. With 4
    // pictures on 2 screens that is 2. With 3 on 2 it is 1, because the second change runs over
    // the end of the cycle. With 1 picture or none on 2 screens it is 0, so no repeat check is
    // done.
    const size_t perCycle = c.pictures.size() / monitors.size(); // changes that fit in one cycle
    for (size_t change = 0; change < c.changes.size(); ++change) {
        SCOPED_TRACE("change " + std::to_string(change));
        const std::vector<std::string> picks = picker.PickAll(library, monitors);
        // An empty expected string means PickAll must return no names at all, not one empty name
        // per screen.
        if (c.changes[change].empty()) {
            EXPECT_TRUE(picks.empty());
            continue;
        }
        // ASSERT ends this case before picks[0] is read when the result has the wrong length.
        ASSERT_EQ(picks.size(), monitors.size());
        std::string shapes;
        for (const std::string& p : picks)
            shapes += Letter(ShapeByName(p));
        EXPECT_EQ(shapes, c.changes[change]);
        // The picture for the first monitor, the primary, must also become the library's current
        // image.
        EXPECT_EQ(library.GetCurrentImage(), picks[0]) << "the primary's picture is the current image";
        const std::set<std::string> distinct(picks.begin(), picks.end());
        // Two screens may share a picture only when there are fewer pictures than screens. For one
        // picture on two screens, min(2, 1) = 1, so the same name on both screens is the expected
        // result.
        EXPECT_EQ(distinct.size(), std::min(picks.size(), c.pictures.size())) << "a picture shown twice at once";
        // Only changes inside the first full cycle are collected, because pictures may come back
        // once the cycle ends.
        if (change < perCycle)
            seenThisCycle.insert(picks.begin(), picks.end());
    }
    // Within one cycle no picture comes back, on any screen.
    for (const std::string& p : seenThisCycle)
        EXPECT_EQ(seenThisCycle.count(p), 1u) << p;
}

// Rows worth noting: "AnyPictureWhereNoneFits" has no portrait file, so the portrait screen gets
// landscapes. In "UnreadableCountsAsNotFitting" the unreadable u1 is never put on a portrait
// screen while p1 is free, so it lands second. The lambda names each test instance after
// PickCase::name.
INSTANTIATE_TEST_SUITE_P(Table, ScreenPicking,
    ::testing::Values(
        PickCase{"PortraitScreenTakesPortraitPictures", "LP", {"l1.jpg", "p1.jpg", "l2.jpg", "p2.jpg"},
            {"LP", "LP", "LP"}},
        PickCase{"PortraitPrimary", "PL", {"l1.jpg", "l2.jpg", "p1.jpg", "l3.jpg", "p2.jpg", "l4.jpg"},
            {"PL", "PL", "LL"}},
        PickCase{"AnyPictureWhereNoneFits", "LP", {"l1.jpg", "l2.jpg", "l3.jpg", "l4.jpg"}, {"LL", "LL"}},
        PickCase{"UnreadableCountsAsNotFitting", "PP", {"u1.jpg", "p1.jpg"}, {"PU", "PU"}},
        PickCase{"ThreeScreensNoRepeat", "LLL", {"l1.jpg", "p1.jpg", "p2.jpg", "l2.jpg", "l3.jpg", "l4.jpg"},
            {"LLL", "LPP", "LLL"}},
        PickCase{"CycleEndsInTheMiddleOfAChange", "LL", {"l1.jpg", "l2.jpg", "l3.jpg"}, {"LL", "LL", "LL", "LL"}},
        PickCase{"FewerPicturesThanScreens", "LP", {"l1.jpg"}, {"LL", "LL"}},
        PickCase{"NoPictureAtAll", "LP", {}, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenPicker, OthersFollowAGivenPrimaryPicture)
{
    const std::string folder = MakeTempFolder("screens");
    for (const char* p : {"l1.jpg", "l2.jpg", "p1.jpg"})
        TouchFile(folder + "/" + p);
    ManualClock clock;
    CWallpaperLibrary library("", clock);
    library.modeRandom = false;
    library.modeSequential = true;
    library.FindOrAddFolder(folder);
    ScreenPicker picker(ShapeByName);
    // PickOthers is given the primary's picture. The result still lists that picture first,
    // followed by one pick for each other monitor.
    const std::vector<std::string> picks = picker.PickOthers(library, Monitors("LP"), folder + "/p1.jpg");
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0], folder + "/p1.jpg");
    EXPECT_NE(picks[1], picks[0]) << "the given picture is not picked again";
    // Even though the library did not pick p1 itself, p1 becomes the current image.
    EXPECT_EQ(library.GetCurrentImage(), folder + "/p1.jpg");
}

TEST(ScreenPicker, ReadsTheShapeFromTheHeader)
{
    const std::string folder = MakeTempFolder("shapes");
    // A picture 30 wide and 50 tall is taller than it is wide, so its header must read as
    // Portrait.
    QImage tall(30, 50, QImage::Format_RGB32);
    tall.fill(Qt::red);
    ASSERT_TRUE(tall.save(QString::fromStdString(folder + "/a.png")));
    // A .jpg holding plain text has no header that can be read, which must give Unknown instead of
    // an error.
    lumora::test::WriteFile(folder + "/b.jpg", "not a picture");
    // Built without a shape function, unlike the cases above, so ShapeOf has to read the file
    // itself.
    ScreenPicker picker;
    EXPECT_EQ(picker.ShapeOf(folder + "/a.png"), PictureShape::Portrait);
    EXPECT_EQ(picker.ShapeOf(folder + "/b.jpg"), PictureShape::Unknown);
    // A file replaced under the same name is read again.
    ASSERT_TRUE(tall.transformed(QTransform().rotate(90)).save(QString::fromStdString(folder + "/a.png")));
    // Only the modification time is changed; UTIME_OMIT leaves the access time alone. The new
    // mtime is far from the one the first save gave, so the rewrite counts as a changed file even
    // if both saves happen within the same second.
    struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, (folder + "/a.png").c_str(), later, 0);
    // Rotated by 90 degrees the picture is 50x30, so the second read must give Landscape. A result
    // cached from the first read would fail here.
    EXPECT_EQ(picker.ShapeOf(folder + "/a.png"), PictureShape::Landscape);
}

} // namespace
