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
#include <QKeyEvent>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

QString Describe(QWidget* w)
{
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    return QStringLiteral("%1 '%2' id %3")
        .arg(QString::fromLatin1(w->metaObject()->className()), text, w->property("dialogId").toString());
}

class KeyboardAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("keys");
        settings = root + "/settings.00c";
        CWallpaperLibrary lib(clock);
        ASSERT_TRUE(lib.Save(settings));

        CMainPanelPage::Options o;
        o.settingsPath = settings;
        o.wallpaperFolder = root + "/wall";
        o.moduleFolder = LUMORA_SKINS_DIR;
        o.startTimers = false;
        mainPanel = std::make_unique<CMainPanelPage>(clock, wallpaper, nullptr, o);
        CSearchPage::Options so;
        so.moduleFolder = LUMORA_SKINS_DIR;
        so.startTimer = false;
        searchPage = std::make_unique<CSearchPage>(mainPanel->library, clock, nullptr, so);
        downloadsPage = std::make_unique<CDownloadsPage>(mainPanel->library);
        localPage = std::make_unique<CLocalImagesPage>(mainPanel->library);
        saverPage = std::make_unique<CScreenSaverDlg>(std::make_unique<lumora::FakeScreenSaverRegistration>());
        saverPage->library = &mainPanel->library;
        saverPage->settingsPath = settings;
        sheet = std::make_unique<CSheet>(false);
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{mainPanel.get(), searchPage.get(),
                                                                      downloadsPage.get(), localPage.get(),
                                                                      saverPage.get()})
            sheet->AddPage(p);
    }
    void TearDown() override
    {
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
        QTimer::singleShot(0, sheet.get(), [&] {
            QApplication::setActiveWindow(sheet.get());
            during();
            sheet->OnExit();
        });
        sheet->DoModal(1);
    }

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
    std::vector<Stop> WalkFromTabBar()
    {
        QTabBar* bar = sheet->Tabs()->tabBar();
        bar->setFocus(Qt::TabFocusReason);
        std::vector<Stop> stops;
        for (int i = 0; i < 60; ++i) {
            Press(Qt::Key_Tab);
            QWidget* w = QApplication::focusWidget();
            if (!stops.empty())
                stops.back().unfocused = stops.back().widget->grab().toImage();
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
            if (!w->isVisibleTo(sheet.get()) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
                w->focusProxy())
                continue;
            if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked())
                continue;
            // Parts of a compound control (a list's viewport) take no stop of their own.
            bool inner = false;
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
            SCOPED_TRACE(walk.toStdString());

            // The page's controls, then Cancel and Help (Apply while enabled).
            size_t firstButton = stops.size();
            for (size_t i = 0; i < stops.size(); ++i)
                if (!page->isAncestorOf(stops[i].widget)) {
                    firstButton = i;
                    break;
                }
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
        for (int index = 0; index < tabs->count(); ++index)
            tabs->setCurrentIndex(index); // builds every page
        for (QWidget* w : sheet->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus) || w->isHidden() || w->focusProxy())
                continue;
            bool inner = false;
            for (QWidget* p = w->parentWidget(); p && p != sheet.get(); p = p->parentWidget())
                inner = inner || (p->focusPolicy() & Qt::TabFocus);
            if (inner)
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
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
        mainPanel->captionLabel.SetText(QStringLiteral("sunset.jpg"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&mainPanel->captionLabel)->text(QAccessible::Name),
                  QStringLiteral("sunset.jpg"));
    });
}

TEST_F(KeyboardAccess, HelpWithoutABrowserSaysWhereThePageIs)
{
    QString shown;
    sheet->openUrl = [](const QUrl&) { return false; };
    Run([&] {
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    shown = box->text();
                    box->accept();
                }
        });
        sheet->helpButton.click();
    });
    EXPECT_TRUE(shown.contains(CSheet::HelpPagePath())) << shown.toStdString();

    // With a browser there is nothing to say.
    QUrl opened;
    sheet->openUrl = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    sheet->OnHelp();
    EXPECT_EQ(opened, QUrl::fromLocalFile(CSheet::HelpPagePath()));
}

} // namespace
