// SPDX-License-Identifier: GPL-3.0-or-later
#include "CAboutDlg.h"
#include "CPropertyPage.h"
#include "CSheet.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A page that counts what the sheet asks of it.
class CountingPage : public CPropertyPage {
public:
    // Page id 0 with the given title; the counters are read directly by the tests.
    explicit CountingPage(const QString& title)
        : CPropertyPage(0, title)
    {
    }
    bool OnApply() override
    {
        ++applies;
        // Counts, then keeps the base class's apply behaviour and result.
        return CPropertyPage::OnApply();
    }
    bool OnSetActive() override
    {
        ++activations;
        return true;
    }
    int inits = 0, applies = 0, activations = 0, destroys = 0;

protected:
    bool OnInitDialog() override
    {
        ++inits;
        return true;
    }
    void OnDestroy() override { ++destroys; }
};

struct SheetFixture : ::testing::Test {
    void Add(CSheet& sheet)
    {
        sheet.AddPage(&first);
        sheet.AddPage(&second);
        sheet.AddPage(&third);
    }
    CountingPage first{QStringLiteral("Main panel")};
    CountingPage second{QStringLiteral("Search settings")};
    CountingPage third{QStringLiteral("Screen saver")};
};

// Runs DoModal and ends it from inside the loop with `during`.
void RunModal(CSheet& sheet, int showCommand, const std::function<void()>& during)
{
    // The timer fires inside DoModal's loop. After OnExit, DoModal is expected to return IDCANCEL.
    QTimer::singleShot(0, &sheet, [&] {
        during();
        sheet.OnExit();
    });
    EXPECT_EQ(sheet.DoModal(showCommand), CSheet::IDCANCEL);
}

} // namespace

// Only the first page is built at show time. Apply stays disabled until a page is marked modified,
// and then goes to every page built so far.
TEST_F(SheetFixture, PagesAreCreatedWhenFirstShownAndApplyGoesToEveryCreatedPage)
{
    CSheet sheet(true);
    Add(sheet);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Lumora"));
    RunModal(sheet, 1, [&] {
        EXPECT_TRUE(first.IsCreated());
        EXPECT_FALSE(second.IsCreated());
        EXPECT_EQ(first.activations, 1);
        EXPECT_FALSE(sheet.IsApplyEnabled());

        first.SetModified(true);
        EXPECT_TRUE(sheet.IsApplyEnabled());
        sheet.OnApplyNow();
        EXPECT_EQ(first.applies, 1);
        EXPECT_FALSE(sheet.IsApplyEnabled());

        sheet.Tabs()->setCurrentIndex(1);
        EXPECT_TRUE(second.IsCreated());
        EXPECT_EQ(second.inits, 1);
        sheet.Tabs()->setCurrentIndex(0);
        sheet.Tabs()->setCurrentIndex(1);
        EXPECT_EQ(second.inits, 1) << "created once";
        EXPECT_EQ(second.activations, 2);
        second.SetModified(true);
        sheet.OnApplyNow();
        // The first page was not modified this time, yet it is applied again.
        EXPECT_EQ(first.applies, 2) << "every created page, modified or not";
        EXPECT_EQ(second.applies, 1);
        EXPECT_EQ(third.applies, 0) << "never shown, never built";
    });
    // At the end of the modal loop, only the pages that were built are destroyed.
    EXPECT_EQ(first.destroys, 1);
    EXPECT_EQ(second.destroys, 1);
    EXPECT_EQ(third.destroys, 0);
    EXPECT_FALSE(sheet.TrayIcon()->isVisible());
}

// With a tray icon, closing, Esc and Cancel all hide the sheet without ending it. The tray icon
// shows it again, and Enter does nothing.
TEST_F(SheetFixture, WithATrayCloseEscCancelAndMinimiseHideTheSheet)
{
    CSheet sheet(true);
    Add(sheet);
    RunModal(sheet, 1, [&] {
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(sheet.TrayIcon()->toolTip(), QStringLiteral("Lumora"));
        const auto actions = sheet.TrayMenu()->actions();
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("&Exit"));

        sheet.close();
        EXPECT_FALSE(sheet.isVisible());
        sheet.OnTrayActivated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(sheet.isVisible());

        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&sheet, &esc);
        EXPECT_FALSE(sheet.isVisible());
        sheet.ShowFromTray();

        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&sheet, &enter);
        EXPECT_TRUE(sheet.isVisible()) << "Enter does nothing";
        EXPECT_FALSE(sheet.okButton.isVisible());

        sheet.cancelButton.click();
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_FALSE(sheet.HasEnded());
    });
}

TEST_F(SheetFixture, ExitFromTheTrayMenuEndsTheSheet)
{
    CSheet sheet(true);
    Add(sheet);
    // Triggering the menu's only action ends the loop by itself, without OnExit.
    QTimer::singleShot(0, &sheet, [&] { sheet.TrayMenu()->actions().at(0)->trigger(); });
    EXPECT_EQ(sheet.DoModal(1), CSheet::IDCANCEL);
    EXPECT_TRUE(sheet.HasEnded());
    EXPECT_EQ(first.destroys, 1);
}

// Without a tray, the start command shows the sheet minimised. Close and ShowFromTray leave it
// visible and minimised.
TEST_F(SheetFixture, WithoutATrayTheSheetMinimisesAndNeverHides)
{
    CSheet sheet(false);
    Add(sheet);
    RunModal(sheet, CSheet::SW_SHOWMINNOACTIVE, [&] {
        EXPECT_TRUE(sheet.isVisible()) << "started minimised, not hidden";
        EXPECT_TRUE(sheet.isMinimized());
        sheet.ShowFromTray();
        sheet.close();
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_TRUE(sheet.isMinimized());
        EXPECT_FALSE(sheet.HasEnded());
    });
}

// With a tray, the same command keeps the sheet hidden, but the first page is built anyway.
TEST_F(SheetFixture, StartedInTheTrayTheSheetStaysHidden)
{
    CSheet sheet(true);
    Add(sheet);
    RunModal(sheet, CSheet::SW_SHOWMINNOACTIVE, [&] {
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_TRUE(first.IsCreated());
    });
}

TEST(Sheet, HelpPageLiesNextToTheProgram)
{
    EXPECT_TRUE(CSheet::HelpPagePath().endsWith(QStringLiteral("/help/help.htm")));
}

TEST(Sheet, InformationOpensTheAboutBox)
{
    CSheet sheet(true);
    QString title;
    // The timer has no context object and fires inside the about box's own modal loop. Clicking OK
    // ends that loop, so ShowAbout returns.
    QTimer::singleShot(0, [&title] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* about = qobject_cast<CAboutDlg*>(w); about && about->isVisible()) {
                title = about->windowTitle();
                about->okButton.click();
            }
    });
    sheet.ShowAbout();
    EXPECT_EQ(title, QStringLiteral("About Lumora"));
}

TEST_F(SheetFixture, CtrlPageDownAndCtrlTabMoveBetweenTheTabsWhereverTheFocusIs)
{
    CSheet sheet(true);
    Add(sheet);
    // The key events go to the sheet itself, whichever widget holds the focus. With three pages,
    // Ctrl+Tab wraps from 2 to 0, and Ctrl+PageUp from 0 goes to 2.
    RunModal(sheet, 1, [&] {
        const struct {
            int key;
            Qt::KeyboardModifiers modifiers;
            int tab;
        } steps[] = {
            {Qt::Key_PageDown, Qt::ControlModifier, 1},
            {Qt::Key_Tab, Qt::ControlModifier, 2},
            {Qt::Key_Tab, Qt::ControlModifier, 0}, // wraps round
            {Qt::Key_PageUp, Qt::ControlModifier, 2},
            {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
            {Qt::Key_PageDown, Qt::NoModifier, 1}, // without Ctrl: no change
        };
        for (const auto& s : steps) {
            QKeyEvent key(QEvent::KeyPress, s.key, s.modifiers);
            QApplication::sendEvent(&sheet, &key);
            EXPECT_EQ(sheet.Tabs()->currentIndex(), s.tab) << s.key;
        }
        EXPECT_TRUE(second.IsCreated()) << "a page reached by keyboard is built like a clicked one";
    });
}
