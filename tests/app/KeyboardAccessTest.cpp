// SPDX-License-Identifier: GPL-3.0-or-later
// The whole sheet with its real pages, used from the keyboard alone: Tab
// walks every page's controls before the sheet's buttons, each control shows
// that it has the focus, and each one has a name a screen reader can say.
#include "CDownloadsPage.h"
#include "CLocalImagesPage.h"
#include "CMainPanelPage.h"
#include "CScreenSaverDlg.h"
#include "CSearchPage.h"
#include "CSheet.h"
#include "Clock.h"
#include "FakeDesktopWallpaper.h"
#include "ScreenSaverRegistration.h"
#include "TempXdg.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Text for failure messages: class name, button text (empty for other widgets) and the "dialogId"
// property, which is empty when unset.
QString Describe(QWidget* w)
{
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    return QStringLiteral("%1 '%2' id %3")
        .arg(QString::fromLatin1(w->metaObject()->className()), text, w->property("dialogId").toString());
}

// Builds the five real pages over one library, shown in a sheet without a tray icon. Each test
// works inside the sheet's modal loop.
class KeyboardAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A library is saved first so that the main panel finds a settings file to read. A failed
        // ASSERT here ends the test before any page is built.
        root = lumora::test::MakeTempFolder("keys");
        settings = root + "/settings.00c";
        CWallpaperLibrary lib(clock);
        ASSERT_TRUE(lib.Save(settings));

        CMainPanelPage::Options o;
        o.settingsPath = settings;
        o.wallpaperFolder = root + "/wall";
        o.moduleFolder = LUMORA_SKINS_DIR;
        // With the timers off, nothing changes the pages while a test walks them.
        o.startTimers = false;
        mainPanel = std::make_unique<CMainPanelPage>(clock, wallpaper, nullptr, o);
        CSearchPage::Options so;
        so.moduleFolder = LUMORA_SKINS_DIR;
        so.startTimer = false;
        // The later pages share the main panel's library, so the main panel must outlive them.
        searchPage = std::make_unique<CSearchPage>(mainPanel->library, clock, nullptr, so);
        downloadsPage = std::make_unique<CDownloadsPage>(mainPanel->library);
        localPage = std::make_unique<CLocalImagesPage>(mainPanel->library);
        saverPage = std::make_unique<CScreenSaverDlg>(std::make_unique<lumora::FakeScreenSaverRegistration>());
        saverPage->library = &mainPanel->library;
        saverPage->settingsPath = settings;
        // Without a tray, the sheet minimises and never hides (see SheetTest), so its widgets stay
        // grabbable.
        sheet = std::make_unique<CSheet>(false);
        // This order fixes the tab indices the tests use: 0 main panel, 1 search, 2 downloads, 3
        // local images, 4 screen saver.
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{mainPanel.get(), searchPage.get(),
                                                                      downloadsPage.get(), localPage.get(),
                                                                      saverPage.get()})
            sheet->AddPage(p);
    }
    void TearDown() override
    {
        // The sheet goes first, while the pages it points to still exist. The main panel goes
        // last, because the other pages use its library.
        sheet.reset();
        saverPage.reset();
        localPage.reset();
        downloadsPage.reset();
        searchPage.reset();
        mainPanel.reset();
    }

    // Runs the sheet and `during` inside its loop.
    void Run(const std::function<void()>& during)
    {
        // The timer fires once DoModal's loop is running. Capturing by reference is sound because
        // Run returns only after DoModal does.
        QTimer::singleShot(0, sheet.get(), [&] {
            // QApplication::focusWidget reports focus only within the active window, so the key
            // presses below need the sheet active.
            QApplication::setActiveWindow(sheet.get());
            during();
            // Ends the modal loop; without it DoModal would never return.
            sheet->OnExit();
        });
        sheet->DoModal(1);
    }

    // Sends the press and the release straight to the focus widget, synchronously, so the focus
    // has already moved when Press returns.
    static void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(target, &release);
    }

    // The controls the user reaches with Tab from the tab bar, in order, up
    // to the tab bar again; each with how it looks with and without focus.
    struct Stop {
        QWidget* widget;
        QImage focused;
        QImage unfocused;
    };
    // Example: bar → A → B → Cancel → Help → bar gives four stops. Each stop's unfocused image is
    // grabbed on the press that moves the focus off it.
    std::vector<Stop> WalkFromTabBar()
    {
        QTabBar* bar = sheet->Tabs()->tabBar();
        bar->setFocus(Qt::TabFocusReason);
        std::vector<Stop> stops;
        // The cap of 60 presses ends a cycle that never comes back to the tab bar. When it is hit,
        // the last stop keeps a null unfocused image.
        for (int i = 0; i < 60; ++i) {
            Press(Qt::Key_Tab);
            QWidget* w = QApplication::focusWidget();
            if (!stops.empty())
                stops.back().unfocused = stops.back().widget->grab().toImage();
            // The tab bar and a lost focus end the walk and are not recorded as stops.
            if (!w || w == bar)
                break;
            stops.push_back({w, w->grab().toImage(), {}});
        }
        return stops;
    }

    // What Tab should reach on the current page: every visible, enabled
    // control that takes the focus by Tab; of a group of radio buttons only
    // the checked one, as with any group of them.
    std::vector<QWidget*> Reachable(QWidget* page)
    {
        std::vector<QWidget*> out;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // A widget with a focus proxy passes its focus on, so it is not a stop of its own.
            if (!w->isVisibleTo(sheet.get()) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
                w->focusProxy())
                continue;
            // Tab enters a radio group only at the checked button, so the unchecked ones are left
            // out.
            if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked())
                continue;
            // Parts of a compound control (a list's viewport) take no stop of their own.
            bool inner = false;
            // Any ancestor below the page that takes Tab focus marks w as inner. A list viewport,
            // for example, has its list as parent.
            for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget())
                inner = inner || (p->focusPolicy() & Qt::TabFocus);
            if (!inner)
                out.push_back(w);
        }
        return out;
    }

    lumora::ManualClock clock{1000, 1700000000};
    lumora::FakeDesktopWallpaper wallpaper;
    std::string root, settings;
    std::unique_ptr<CMainPanelPage> mainPanel;
    std::unique_ptr<CSearchPage> searchPage;
    std::unique_ptr<CDownloadsPage> downloadsPage;
    std::unique_ptr<CLocalImagesPage> localPage;
    std::unique_ptr<CScreenSaverDlg> saverPage;
    std::unique_ptr<CSheet> sheet;
};

// For each tab in turn, walks Tab from the tab bar and checks the order of the stops, that each
// reachable control is among them, and that each one changes its look with focus.
TEST_F(KeyboardAccess, TabWalksEachPageBeforeTheSheetButtonsAndEveryStopShowsItsFocus)
{
    Run([&] {
        QTabWidget* tabs = sheet->Tabs();
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            QWidget* page = tabs->widget(index);
            const QString title = tabs->tabText(index);
            const std::vector<Stop> stops = WalkFromTabBar();
            ASSERT_FALSE(stops.empty()) << title.toStdString();
            QString walk;
            for (const Stop& s : stops)
                walk += Describe(s.widget) + QStringLiteral("; ");
            // Puts the whole walk into every failure message below.
            SCOPED_TRACE(walk.toStdString());

            // The page's controls, then Cancel and Help (Apply while enabled).
            size_t firstButton = stops.size();
            // If no stop lies outside the page, firstButton stays at stops.size(), `after` is
            // empty, and the comparison with the buttons fails.
            for (size_t i = 0; i < stops.size(); ++i)
                if (!page->isAncestorOf(stops[i].widget)) {
                    firstButton = i;
                    break;
                }
            // Zero means the first Tab already left the page, so the page showed no control at
            // all.
            ASSERT_GT(firstButton, 0u) << title.toStdString() << ": Tab leaves the tab bar for the sheet's buttons";
            std::vector<QWidget*> after;
            for (size_t i = firstButton; i < stops.size(); ++i)
                after.push_back(stops[i].widget);
            const std::vector<QWidget*> buttons{&sheet->cancelButton, &sheet->helpButton};
            EXPECT_EQ(after, buttons) << title.toStdString();

            // Nothing of the page is left out of the walk.
            for (QWidget* w : Reachable(page)) {
                const bool walked = std::any_of(stops.begin(), stops.end(), [w](const Stop& s) { return s.widget == w; });
                EXPECT_TRUE(walked) << title.toStdString() << ": " << Describe(w).toStdString();
            }
            // Each stop looks different with the focus.
            for (const Stop& s : stops)
                EXPECT_NE(s.focused, s.unfocused) << title.toStdString() << ": " << Describe(s.widget).toStdString();
        }
    });
}

TEST_F(KeyboardAccess, EveryFocusableControlAndHeadingHasAName)
{
    Run([&] {
        QTabWidget* tabs = sheet->Tabs();
        // Showing a page builds it; pages that were never shown have no widgets to check.
        for (int index = 0; index < tabs->count(); ++index)
            tabs->setCurrentIndex(index); // builds every page
        for (QWidget* w : sheet->findChildren<QWidget*>()) {
            // isHidden, not isVisibleTo, so controls on pages that are no longer current are still
            // checked.
            if (!(w->focusPolicy() & Qt::TabFocus) || w->isHidden() || w->focusProxy())
                continue;
            bool inner = false;
            // The same inner-part rule as Reachable, but walked up to the sheet, since this loop
            // spans every page.
            for (QWidget* p = w->parentWidget(); p && p != sheet.get(); p = p->parentWidget())
                inner = inner || (p->focusPolicy() & Qt::TabFocus);
            if (inner)
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            // Trimmed, so a name made only of spaces counts as none.
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << Describe(w).toStdString();
        }
        // The painted headings and the picture's name read as text.
        const std::pair<QWidget*, QString> texts[] = {
            {&mainPanel->titleLabel, QStringLiteral("Wallpaper Preview")},
            {&mainPanel->statusLabel, mainPanel->statusLabel.GetText()},
        };
        for (const auto& [w, text] : texts) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::StaticText);
            EXPECT_EQ(a->text(QAccessible::Name), text);
        }
        // Setting the caption after the page is built checks that the name follows a change, not
        // only the first text.
        mainPanel->captionLabel.SetText(QStringLiteral("sunset.jpg"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&mainPanel->captionLabel)->text(QAccessible::Name),
                  QStringLiteral("sunset.jpg"));
    });
}

// Waits for the sheet's help to open; the deadline only guards against a hang.
bool WaitForHelp(CSheet& sheet, bool* ownWindow)
{
    // The local loop ends either on helpShown or after 60 s. Only the signal sets `shown`, and
    // only then is *ownWindow written.
    QEventLoop loop;
    bool shown = false;
    // Both connections use the loop as context, so they are dropped when the function returns and
    // cannot reach a destroyed loop. The signal must come after this connection, from inside exec.
    QObject::connect(&sheet, &CSheet::helpShown, &loop, [&](bool own) {
        shown = true;
        *ownWindow = own;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return shown;
}

TEST_F(KeyboardAccess, HelpOpensInTheBrowserOnlyWhenTheOpenerSucceedsElseInItsOwnWindow)
{
    sheet->helpPage = QStringLiteral(LUMORA_HELP_PAGE);
    // /bin/true exits with 0, so the browser counts as opened. /bin/false exits with 1, and a
    // missing opener cannot start; both fall back to the sheet's own window.
    const struct {
        const char* opener;
        bool ownWindow;
    } cases[] = {
        {"/bin/true", false},
        {"/bin/false", true}, // "no method available"
        {"/nonexistent/opener", true},
    };
    Run([&] {
        QTabWidget* tabs = sheet->Tabs();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.opener);
            // Hides the window left by the previous case, so the visibility check sees only this
            // case.
            if (sheet->HelpWindow())
                sheet->HelpWindow()->hide();
            // Index 4 is the screen saver page, whose section the window is expected to open at.
            tabs->setCurrentIndex(4);
            sheet->helpOpener = QString::fromLatin1(c.opener);
            sheet->helpButton.click();
            bool own = false;
            ASSERT_TRUE(WaitForHelp(*sheet, &own));
            EXPECT_EQ(own, c.ownWindow);
            EXPECT_EQ(sheet->HelpWindow() && sheet->HelpWindow()->isVisible(), c.ownWindow);
        }
        // The own window opens at the section of the page shown.
        QTextBrowser* browser = sheet->HelpBrowser();
        ASSERT_NE(browser, nullptr);
        EXPECT_EQ(browser->source().fragment(), QStringLiteral("screen-saver"));
        EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Lock screen picture")));

        // Every link inside the page leads to a section that exists, and
        // each page of the sheet has its section.
        QSet<QString> anchors, links;
        // Goes through every fragment of every block, collecting anchor names and in-page links
        // ("#x" is stored as "x").
        for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                for (const QString& name : f.anchorNames())
                    anchors.insert(name);
                if (f.isAnchor() && f.anchorHref().startsWith(QLatin1Char('#')))
                    links.insert(f.anchorHref().mid(1));
            }
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_TRUE(anchors.contains(CSheet::HelpAnchor(tabs->tabText(i)))) << tabs->tabText(i).toStdString();
        // At least five links, so an empty set cannot pass the check below vacuously.
        EXPECT_GE(links.size(), 5);
        for (const QString& link : links)
            EXPECT_TRUE(anchors.contains(link)) << link.toStdString();
        // Following a link moves within the same window.
        browser->setSource(QUrl(QStringLiteral("#main-panel")));
        EXPECT_EQ(browser->source().fragment(), QStringLiteral("main-panel"));
        sheet->HelpWindow()->hide();
    });
}

TEST_F(KeyboardAccess, TheHelpPageNamesEveryControlOfEveryPage)
{
    QFile file(QStringLiteral(LUMORA_HELP_PAGE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(file.readAll()));
    // simplified() joins words split across lines in the HTML, so a label matches however the page
    // wraps it.
    const QString help = doc.toPlainText().simplified();
    Run([&] {
        QTabWidget* tabs = sheet->Tabs();
        QStringList labels;
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index); // builds the page
            labels << tabs->tabText(index);
            for (QWidget* w : tabs->widget(index)->findChildren<QWidget*>()) {
                if (w->isHidden())
                    continue;
                if (auto* b = qobject_cast<QAbstractButton*>(w))
                    labels << b->text();
                else if (auto* g = qobject_cast<QGroupBox*>(w))
                    labels << g->title();
                else if (auto* c = qobject_cast<QComboBox*>(w))
                    for (int i = 0; i < c->count(); ++i)
                        labels << c->itemText(i);
                // The table's fixed labels; numbered ones change as Lumora runs.
                else if (auto* l = qobject_cast<QLabel*>(w); l && w->property("dialogId").toInt() == -1
                         && l->text().size() < 50)
                    labels << l->text();
            }
        }
        for (QAbstractButton* b : {&sheet->cancelButton, &sheet->applyButton, &sheet->helpButton})
            labels << b->text();
        int checked = 0;
        for (QString label : labels) {
            // Removes the mnemonic markers: "&Exit" becomes "Exit".
            label = label.remove(QLatin1Char('&')).simplified();
            if (label.isEmpty())
                continue;
            ++checked;
            EXPECT_TRUE(help.contains(label)) << "the help page has no word on \"" << label.toStdString() << '"';
        }
        // More than 40 checked labels shows that the collection above really found the pages'
        // controls.
        EXPECT_GT(checked, 40);
    });
}

TEST_F(KeyboardAccess, PageKeysWorkOnEveryControlAndGiveTheNewPagesFirstControlTheFocus)
{
    Run([&] {
        QTabWidget* tabs = sheet->Tabs();
        for (int index = 0; index < tabs->count(); ++index)
            tabs->setCurrentIndex(index); // builds every page
        tabs->setCurrentIndex(0);
        // Control 1080 is the "Screens" drop-down. Its choice is recorded to show that the page
        // keys never change it.
        QWidget* screens = mainPanel->GetDlgItem(1080);
        ASSERT_NE(screens, nullptr);
        const int screensChoice = qobject_cast<QComboBox*>(screens)->currentIndex();
        const struct {
            int page;         // where the focus is
            const char* what; // on what
            int key;
            Qt::KeyboardModifiers modifiers;
            int to;
        } cases[] = {
            {0, "QComboBox", Qt::Key_PageDown, Qt::ControlModifier, 1},
            {0, "QComboBox", Qt::Key_Tab, Qt::ControlModifier, 1},
            {0, "QComboBox", Qt::Key_PageUp, Qt::ControlModifier, 4},
            {0, "QComboBox", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 4},
            {3, "QComboBox", Qt::Key_PageDown, Qt::ControlModifier, 4},
            {4, "QSlider", Qt::Key_PageDown, Qt::ControlModifier, 0},
            {4, "QSlider", Qt::Key_PageUp, Qt::ControlModifier, 3},
            {3, "QListWidget", Qt::Key_PageDown, Qt::ControlModifier, 4},
            {2, "QTreeWidget", Qt::Key_PageUp, Qt::ControlModifier, 1},
            {1, "QPlainTextEdit", Qt::Key_Tab, Qt::ControlModifier, 2},
            {1, "QLineEdit", Qt::Key_PageDown, Qt::ControlModifier, 2},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on page " + std::to_string(c.page) + " key " + std::to_string(c.key));
            tabs->setCurrentIndex(c.page);
            QWidget* on = nullptr;
            // Takes the first matching control in findChildren order.
            for (QWidget* w : tabs->widget(c.page)->findChildren<QWidget*>())
                if (w->inherits(c.what) && w->isVisibleTo(sheet.get()) && (w->focusPolicy() & Qt::TabFocus)) {
                    on = w;
                    break;
                }
            ASSERT_NE(on, nullptr);
            // Some controls may start disabled, and a disabled widget cannot take the focus.
            on->setEnabled(true);
            on->setFocus(Qt::OtherFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), on);
            Press(c.key, c.modifiers);
            ASSERT_EQ(tabs->currentIndex(), c.to);
            // The focus is on the new page's first control, where Tab from
            // the tab bar goes.
            QWidget* page = tabs->widget(c.to);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(page->isAncestorOf(focus)) << Describe(focus).toStdString();
            // Tab from the tab bar must land on the same control the page switch focused, so both
            // agree on the page's first control.
            tabs->tabBar()->setFocus(Qt::TabFocusReason);
            Press(Qt::Key_Tab);
            EXPECT_EQ(focus, QApplication::focusWidget()) << Describe(focus).toStdString();
        }
        EXPECT_EQ(qobject_cast<QComboBox*>(screens)->currentIndex(), screensChoice) << "the keys left the choice alone";

        // The trap: once "Screens" had the focus, going round the pages ends
        // on Main panel's first control, not back in the drop-down.
        tabs->setCurrentIndex(0);
        screens->setFocus(Qt::OtherFocusReason);
        // Five Ctrl+Tab presses from page 0 go round all five pages back to 0.
        for (int i = 0; i < tabs->count(); ++i)
            Press(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(tabs->currentIndex(), 0);
        EXPECT_EQ(QApplication::focusWidget(), &mainPanel->nextButton);
    });
}

} // namespace
