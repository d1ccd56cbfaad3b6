// SPDX-License-Identifier: GPL-3.0-or-later
#include "CMainPanelPage.h"
#include "CSearchPage.h"
#include "OwnSettings.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "OwnSettings.h"
#include "SmallestPicture.h"
#include "TempXdg.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <memory>

namespace {

using lumora::test::FakeNet;
using lumora::test::MessageBoxCatcher;
using lumora::test::TypeInto;

class SearchPage : public ::testing::Test {
protected:
    void Make(INetSearchControl* net)
    {
        CSearchPage::Options o;
        o.moduleFolder = LUMORA_SKINS_DIR;
        o.startTimer = false;
        page = std::make_unique<CSearchPage>(library, clock, net, o);
        page->Create();
        // The page is sized to its minimum, so checks that depend on layout, such as whether the
        // results line fits its label, always see the same fixed width.
        page->resize(page->minimumSize());
    }
    QPlainTextEdit* LogBox() const { return page->Item<QPlainTextEdit>(1059); }

    // Members are built in the order they are declared, so the clock exists before the library
    // that is built with it, and the library exists before Make hands both to the page.
    lumora::ManualClock clock{5000, 1700000000};
    CWallpaperLibrary library{lumora::test::MakeTempFolder("pictures"), clock};
    FakeNet net;
    // The page is declared last, so it is destroyed first, before the controller, library and
    // clock it was built on.
    std::unique_ptr<CSearchPage> page;
};

// Make runs only after the library fields are set, so this checks that the page reads them when it
// is created; IsModified staying false shows that filling the fields is not counted as a user
// edit.
TEST_F(SearchPage, ShowsTheLibrarySettingsAndItsCaptions)
{
    library.SetKeywords("sunset");
    library.searchJpg = false;
    library.searchGif = true;
    library.maxNameLength = 60;
    Make(&net);
    EXPECT_EQ(page->Item<QLineEdit>(1004)->text(), QStringLiteral("sunset"));
    EXPECT_FALSE(page->Item<QAbstractButton>(1012)->isChecked());
    EXPECT_TRUE(page->Item<QAbstractButton>(1014)->isChecked());
    EXPECT_EQ(page->Item<QLineEdit>(1032)->text(), QStringLiteral("60"));
    EXPECT_FALSE(page->GetDlgItem(1032)->isVisible()) << "the filter fields are hidden";
    EXPECT_EQ(page->titleCaption.GetText(), QStringLiteral("Search images on the network"));
    EXPECT_EQ(page->logCaption.GetText(), QStringLiteral("Network report"));
    EXPECT_EQ(page->searchNowButton.text(), QStringLiteral("Search Now"));
    EXPECT_FALSE(page->IsModified());
}

// "Search Now" applies the page by itself: the keywords and ticks reach the
// library without Apply, and the search is due; it starts at once when the
// node is ready, otherwise at the main panel's next tick with 4 connections.
TEST_F(SearchPage, SearchNowWritesTheSettingsAndMakesTheSearchDue)
{
    // For each case: whether a controller is passed, what StartSearch returns, whether the search
    // should be stamped as started now, whether the machine has a network, and the text the log
    // must hold when the search waits.
    struct Case {
        const char* name;
        bool withNet;
        bool nodeReady;
        bool started;
        bool network;
        const char* says;
    } cases[] = {
        {"node ready", true, true, true, true, ""},
        {"fewer than 4 connections", true, false, false, true, "4 peers"},
        {"no network controller", false, false, false, true, ""},
        {"a machine without a network", true, false, false, false, "there is no network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture, so the library fields and the FakeNet are reset each round,
        // and Make builds a fresh page over them.
        library.SetKeywords("");
        library.searchPng = false;
        library.lastSearchTick = 77;
        net = FakeNet();
        net.searchResult = c.nodeReady;
        net.network = c.network;
        Make(c.withNet ? &net : nullptr);

        TypeInto(page->GetDlgItem(1004), QStringLiteral("sunset beach"));
        EXPECT_TRUE(page->IsModified()) << "typing enables Apply";
        // The flag is cleared here, so the next check proves that the tick alone sets it again.
        page->SetModified(false);
        page->Item<QAbstractButton>(1013)->click();
        EXPECT_TRUE(page->IsModified()) << "ticking an extension enables Apply";

        page->searchNowButton.click();
        EXPECT_EQ(library.keywords, "sunset beach");
        EXPECT_TRUE(library.searchPng);
        EXPECT_FALSE(page->IsModified());
        EXPECT_EQ(net.searches, c.withNet ? 1 : 0);
        // A started search stamps lastSearchTick with the clock's current tick; otherwise it holds
        // kSearchDueTick. Either way the 77 set above is gone. With no controller, nothing is
        // counted and nothing is logged.
        EXPECT_EQ(library.lastSearchTick, c.started ? clock.TickMs() : CSearchPage::kSearchDueTick);
        if (c.withNet && !c.started) {
            EXPECT_NE(net.log.find(c.says), std::string::npos) << "the user sees why nothing happens yet";
        }
    }
}

// Enter in the keywords box is "Search Now", the page's default action.
TEST_F(SearchPage, EnterInTheKeywordsRunsSearchNow)
{
    net.searchResult = true;
    Make(&net);
    QLineEdit* keywords = page->Item<QLineEdit>(1004);
    TypeInto(keywords, QStringLiteral("harbour"));
    // The Return key is sent straight to the box here, not through TypeInto, so only the Enter
    // handling is exercised.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(keywords, &enter);
    EXPECT_EQ(net.searches, 1);
    EXPECT_EQ(library.keywords, "harbour");
    EXPECT_FALSE(page->IsModified());
}

TEST_F(SearchPage, TimerShowsResultsAndNewLogTextAndKeepsTheScrollOtherwise)
{
    Make(&net);
    auto* results = page->Item<QLabel>(1064);
    // No results have been counted yet, so the first tick shows "0"; after three calls to
    // IncrementResultCount the next tick shows "3".
    page->OnTimer();
    EXPECT_EQ(results->text(), QStringLiteral("0"));
    for (int i = 0; i < 3; ++i)
        library.IncrementResultCount();
    page->OnTimer();
    EXPECT_EQ(results->text(), QStringLiteral("3"));

    std::string log;
    for (int i = 0; i < 60; ++i)
        log += "line " + std::to_string(i) + "\r\n";
    library.netLogText = log;
    // OnSetActive fills the log box right away, without waiting for a tick.
    page->OnSetActive(); // opening the tab shows it at once
    QPlainTextEdit* box = LogBox();
    EXPECT_TRUE(box->toPlainText().contains(QStringLiteral("line 59")));
    // The CRLF line endings in the library text reach the box as plain newlines.
    EXPECT_FALSE(box->toPlainText().contains(QLatin1Char('\r')));
    QScrollBar* bar = box->verticalScrollBar();
    EXPECT_GT(bar->value(), 0) << "new text scrolls down by itself";

    // The user scrolls back; a tick without new text leaves it there.
    bar->setValue(5);
    // The log text has not changed since the last fill, so the tick must leave the scroll position
    // where the user put it.
    page->OnTimer();
    EXPECT_EQ(bar->value(), 5);

    library.netLogText = log + "Start search\r\n";
    // One more line of text is appended, so the box is refilled and scrolled down past position 5.
    page->OnTimer();
    EXPECT_TRUE(box->toPlainText().endsWith(QStringLiteral("Start search\n")));
    EXPECT_GT(bar->value(), 5);

    // Shrinking the text, here to empty, is followed as well; the box does not keep the old lines.
    library.netLogText.clear(); // the log was emptied when it grew too long
    page->OnTimer();
    EXPECT_TRUE(box->toPlainText().isEmpty());
}

// "Smallest picture" starts at half the screen, and Apply keeps what the
// user typed in lumora.ini and in the library the search reads.
TEST_F(SearchPage, SmallestPictureIsShownAndApplied)
{
    // The settings file is removed at the start and again at the end, so this test starts from the
    // defaults and leaves none of its values for later tests.
    QFile::remove(lumora::OwnSettingsPath());
    Make(&net);
    const lumora::PictureBound half = lumora::DefaultSmallestPicture();
    ASSERT_GT(half.width, 0);
    EXPECT_EQ(page->Item<QLineEdit>(1092)->text(), QString::number(half.width));
    EXPECT_EQ(page->Item<QLineEdit>(1093)->text(), QString::number(half.height));
    EXPECT_FALSE(page->GetDlgItem(1092)->isHidden()) << "unlike the filter fields, it can be edited";

    page->Item<QLineEdit>(1092)->clear();
    TypeInto(page->GetDlgItem(1092), QStringLiteral("1280"));
    EXPECT_TRUE(page->IsModified());
    // The value is set directly instead of typed. 99999 is refused, so the height stays
    // half.height and the field is reset to it.
    page->Item<QLineEdit>(1093)->setText(QStringLiteral("99999")); // out of range: kept as it was
    page->OnApply();
    EXPECT_EQ(library.smallestPictureWidth, 1280);
    EXPECT_EQ(library.smallestPictureHeight, half.height);
    EXPECT_EQ(page->Item<QLineEdit>(1093)->text(), QString::number(half.height));
    EXPECT_EQ(lumora::ReadSmallestPicture().width, 1280);
    EXPECT_EQ(net.forgets, 0) << "a larger bound keeps what was refused as too small";

    // A smaller bound in either dimension: what was too small may fit now.
    page->Item<QLineEdit>(1093)->setText(QString::number(half.height - 1));
    page->OnApply();
    EXPECT_EQ(net.forgets, 1);
    // Applying the same values again changes nothing, so the forget count stays at 1.
    page->OnApply();
    EXPECT_EQ(net.forgets, 1) << "only a change forgets";
    QFile::remove(lumora::OwnSettingsPath());
}

TEST_F(SearchPage, ResultsLineSaysWhatWasKeptAndWhy)
{
    Make(&net);
    auto* reasons = page->Item<QLabel>(1091);
    // ASSERT stops the test here, before a null label would be used below.
    ASSERT_NE(reasons, nullptr);
    page->OnTimer();
    EXPECT_TRUE(reasons->text().isEmpty()) << "nothing before the first search";
    net.summary = "12 kept, 3 duplicates, 1 not a picture, 2 too small";
    page->OnTimer();
    EXPECT_EQ(reasons->text(), QStringLiteral("12 kept, 3 duplicates, 1 not a picture, 2 too small"));
    EXPECT_EQ(page->Item<QLabel>(1064)->text(), QStringLiteral("0")) << "the count stays as it was";
    EXPECT_EQ(reasons->toolTip(), reasons->text());

    // Every reason at once: the line ends in an ellipsis, the tooltip has all.
    net.summary = "12 kept, 3 duplicates, 1 not a picture, 1 not the announced picture, 2 too small, 1 deleted before";
    page->OnTimer();
    EXPECT_EQ(reasons->toolTip(), QString::fromStdString(net.summary));
    // Font metrics show that the shortened text fits within the label's width at the page's
    // minimum size, while the tooltip keeps the whole summary.
    EXPECT_LE(reasons->fontMetrics().horizontalAdvance(reasons->text()), reasons->width());
    EXPECT_TRUE(reasons->text().startsWith(QStringLiteral("12 kept, 3 duplicates")));
}

// Out-of-range values can only come from an edited settings file (their
// fields are hidden). They are reported once, kept, and the rest of the page
// is applied all the same.
TEST_F(SearchPage, OutOfRangeValuesAreReportedOnceAndKept)
{
    struct Case {
        // A pointer to member lets one loop set and read back a different int field of the library
        // in each case.
        int CWallpaperLibrary::*field;
        int value;
        const char* words; // in the message, or null for no message
    } cases[] = {
        {&CWallpaperLibrary::minSizeKb, 0, nullptr},
        {&CWallpaperLibrary::minSizeKb, -1, "smallest accepted file size"},
        {&CWallpaperLibrary::maxSizeKb, 9999, nullptr},
        {&CWallpaperLibrary::maxSizeKb, 2147483647, "largest accepted file size"},
        {&CWallpaperLibrary::cacheMaxFiles, 1, nullptr},
        {&CWallpaperLibrary::cacheMaxFiles, 0, "number of downloaded files kept"},
        {&CWallpaperLibrary::maxNameLength, 255, nullptr},
        {&CWallpaperLibrary::maxNameLength, 3, "longest accepted file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case gets its own library and page, both built from defaults, so only the one field
        // under test differs.
        CWallpaperLibrary lib(lumora::test::MakeTempFolder("pictures"), clock);
        lib.*c.field = c.value;
        CSearchPage::Options o;
        o.moduleFolder = LUMORA_SKINS_DIR;
        o.startTimer = false;
        CSearchPage p(lib, clock, &net, o);
        p.Create();
        TypeInto(p.GetDlgItem(1004), QStringLiteral("roses"));
        // The catcher exists before the two Applys, so any message box they open is answered and
        // recorded instead of blocking the test.
        MessageBoxCatcher boxes;
        // Both Applys succeed; the check below requires a single message across the two.
        EXPECT_TRUE(p.OnApply());
        EXPECT_TRUE(p.OnApply());
        if (c.words) {
            ASSERT_EQ(boxes.texts.size(), 1) << "one message, not one per Apply";
            EXPECT_TRUE(boxes.texts[0].contains(QString::fromLatin1(c.words))) << boxes.texts[0].toStdString();
            EXPECT_TRUE(boxes.texts[0].contains(QString::number(c.value)));
        } else {
            EXPECT_TRUE(boxes.texts.isEmpty());
        }
        EXPECT_EQ(lib.*c.field, c.value) << "the value is kept as it is";
        EXPECT_EQ(lib.keywords, "roses") << "the typed keywords are applied all the same";
    }
}

} // namespace

namespace {

TEST_F(SearchPage, WaitWhileOnBatteryIsOnByDefaultAndStoredOnlyWhenChanged)
{
    // With no settings file present, an Apply that leaves the box at its default must not create
    // one, as the next checks show.
    QFile::remove(lumora::OwnSettingsPath());
    // A local FakeNet is passed here instead of the fixture's.
    lumora::test::FakeNet net;
    Make(&net);
    auto* box = page->Item<QAbstractButton>(CSearchPage::kWaitOnBatteryId);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Wait while on battery"));
    EXPECT_TRUE(box->isChecked());
    page->OnApply();
    EXPECT_FALSE(QFile::exists(lumora::OwnSettingsPath()));
    box->click();
    EXPECT_TRUE(page->IsModified());
    page->OnApply();
    // Unticking the box stores Session/searchOnBattery as true. The fallback of false means this
    // check passes only if the value was really written, and SearchesWaitOnBattery then reports
    // false.
    EXPECT_TRUE(lumora::ReadOwnBool(QStringLiteral("Session/searchOnBattery"), false));
    EXPECT_FALSE(CMainPanelPage::SearchesWaitOnBattery());
    QFile::remove(lumora::OwnSettingsPath());
}

} // namespace
