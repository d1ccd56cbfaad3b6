// SPDX-License-Identifier: GPL-3.0-or-later
#include "CScreenSaverDlg.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "ScreenSaverRegistration.h"
#include "LockScreenKeeper.h"
#include "OwnSettings.h"
#include "TempXdg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

class SaverPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("saverpage");
        settings = root + "/settings.00c";
    }

    // The registration fake's raw pointer is kept before ownership moves into the page, so tests
    // can read its calls and set failWith. moduleFolder gives the registered path
    // "/usr/lib/lumora/lumora.scr".
    CScreenSaverDlg& Make(bool showClock, int interval)
    {
        library.showClock = showClock;
        library.saverIntervalSec = interval;
        auto reg = std::make_unique<lumora::FakeScreenSaverRegistration>();
        fake = reg.get();
        page = std::make_unique<CScreenSaverDlg>(std::move(reg));
        page->library = &library;
        page->settingsPath = settings;
        page->moduleFolder = "/usr/lib/lumora";
        // Messages are collected into a list instead of shown, so tests read them directly.
        page->showMessage = [this](const QString& text) { messages << text; };
        page->Create();
        return *page;
    }

    QAbstractButton* Box(int id) { return page->Item<QAbstractButton>(id); }

    lumora::ManualClock clock;
    CWallpaperLibrary library{std::string(), clock};
    lumora::FakeScreenSaverRegistration* fake = nullptr;
    std::unique_ptr<CScreenSaverDlg> page;
    QStringList messages;
    std::string root, settings;
};

TEST_F(SaverPage, ControlsShowTheLibrary)
{
    CScreenSaverDlg& p = Make(false, 45);
    ASSERT_NE(Box(CScreenSaverDlg::IDC_SHOW_CLOCK), nullptr);
    ASSERT_NE(Box(CScreenSaverDlg::IDC_ENABLE_SAVER), nullptr);
    EXPECT_EQ(Box(CScreenSaverDlg::IDC_SHOW_CLOCK)->text(), QStringLiteral("Show time and date"));
    EXPECT_EQ(Box(CScreenSaverDlg::IDC_ENABLE_SAVER)->text(), QStringLiteral("Enable Lumora as screen saver"));
    EXPECT_FALSE(Box(CScreenSaverDlg::IDC_SHOW_CLOCK)->isChecked());
    // The registration box starts unticked whatever is registered.
    EXPECT_FALSE(Box(CScreenSaverDlg::IDC_ENABLE_SAVER)->isChecked());
    // The slider spans 30 to 120 seconds and shows the stored 45.
    EXPECT_EQ(p.frequencySlider.minimum(), 30);
    EXPECT_EQ(p.frequencySlider.maximum(), 120);
    EXPECT_EQ(p.frequencySlider.value(), 45);
    EXPECT_EQ(p.frequencySlider.orientation(), Qt::Horizontal);
    EXPECT_EQ(p.GetDlgItem(CScreenSaverDlg::IDC_FREQUENCY), &p.frequencySlider);
    // Filling the controls from the library does not count as a change.
    EXPECT_FALSE(p.IsModified());
}

TEST_F(SaverPage, IntervalsOutsideTheRangeShowAtTheNearerEndAndAreStoredSo)
{
    // Stored values are clamped to the slider's range: 10 and -7 show as 30, 500 as 120, and 120
    // stays. Apply writes the clamped value back to the library.
    for (const auto& [stored, shown] : std::vector<std::pair<int, int>>{{10, 30}, {500, 120}, {-7, 30}, {120, 120}}) {
        CScreenSaverDlg& p = Make(true, stored);
        EXPECT_EQ(p.frequencySlider.value(), shown);
        ASSERT_TRUE(p.OnApply());
        EXPECT_EQ(library.saverIntervalSec, shown);
    }
}

TEST_F(SaverPage, EnablingRegistersAtOnceAndMarksThePageChanged)
{
    CScreenSaverDlg& p = Make(true, 30);
    // The click registers at once, active, with the saver path built from moduleFolder.
    Box(CScreenSaverDlg::IDC_ENABLE_SAVER)->click();
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].saverPath, "/usr/lib/lumora/lumora.scr");
    EXPECT_TRUE(fake->calls[0].active);
    EXPECT_TRUE(p.IsModified());
    // Nothing was applied: the settings file is not written by the click.
    EXPECT_FALSE(std::filesystem::exists(settings));

    // A second click unregisters with the same path. Success shows no message.
    Box(CScreenSaverDlg::IDC_ENABLE_SAVER)->click();
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_FALSE(fake->calls[1].active);
    EXPECT_EQ(fake->calls[1].saverPath, "/usr/lib/lumora/lumora.scr");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SaverPage, AFailedRegistrationIsShownToTheUser)
{
    CScreenSaverDlg& p = Make(true, 30);
    // failWith makes the fake fail with this text, which reaches showMessage, and the page still
    // counts as changed.
    fake->failWith = "Lumora could not register with XScreenSaver: it is not a text file.";
    Box(CScreenSaverDlg::IDC_ENABLE_SAVER)->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("not a text file")));
    EXPECT_TRUE(p.IsModified());
}

TEST_F(SaverPage, KeyboardAndMouseOnTheSliderMarkTheChangeAndShowTheValue)
{
    CScreenSaverDlg& p = Make(true, 60);
    auto* value = p.Item<QLabel>(CScreenSaverDlg::IDC_FREQUENCY_VALUE);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), QStringLiteral("60 s"));
    EXPECT_FALSE(p.IsModified()) << "showing the stored value is no change";

    // Each key a keyboard user moves the slider with enables Apply.
    struct Case {
        Qt::Key key;
        int expected;
        const char* shown;
    };
    for (const Case c : {Case{Qt::Key_Right, 61, "61 s"}, Case{Qt::Key_Left, 59, "59 s"},
                         Case{Qt::Key_End, 120, "120 s"}, Case{Qt::Key_Home, 30, "30 s"}}) {
        // Each case starts at 60 with the page unmodified, so the mark comes from the key alone.
        // Right and Left step by one; End and Home jump to 120 and 30.
        p.frequencySlider.setValue(60);
        p.SetModified(false);
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(&p.frequencySlider, &press);
        EXPECT_EQ(p.frequencySlider.value(), c.expected);
        EXPECT_EQ(value->text(), QString::fromLatin1(c.shown));
        EXPECT_TRUE(p.IsModified()) << c.shown;
    }
    // After the loop the slider stands at 30 (Home). One more Right gives 31, which Apply stores.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&p.frequencySlider, &right);
    ASSERT_TRUE(p.OnApply());
    EXPECT_EQ(library.saverIntervalSec, 31);
    EXPECT_FALSE(p.IsModified());

    const QPointF at(5, 5);
    // A mouse release marks the page changed even though the value does not move.
    QMouseEvent release(QEvent::MouseButtonRelease, at, p.frequencySlider.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&p.frequencySlider, &release);
    EXPECT_TRUE(p.IsModified());

    // Show time and date marks it too.
    ASSERT_TRUE(p.OnApply());
    EXPECT_FALSE(p.IsModified());
    Box(CScreenSaverDlg::IDC_SHOW_CLOCK)->click();
    EXPECT_TRUE(p.IsModified());
}

TEST_F(SaverPage, ApplyStoresBothSettingsAndSavesTheFile)
{
    CScreenSaverDlg& p = Make(true, 30);
    // Clicking the clock box flips showClock from true to false.
    Box(CScreenSaverDlg::IDC_SHOW_CLOCK)->click();
    p.frequencySlider.setValue(95);
    ASSERT_TRUE(p.OnApply());
    EXPECT_FALSE(library.showClock);
    EXPECT_EQ(library.saverIntervalSec, 95);

    // A second library loads the file Apply wrote, which shows both values were saved to the file
    // and not only set in memory.
    CWallpaperLibrary reread(std::string(), clock);
    ASSERT_TRUE(reread.Load(settings));
    EXPECT_FALSE(reread.showClock);
    EXPECT_EQ(reread.saverIntervalSec, 95);
}

} // namespace

namespace {

// Adds the lock-screen controls. The own settings file is removed before and after each test, so a
// stored lock choice does not reach another test.
class LockScreenChoice : public SaverPage {
protected:
    void SetUp() override
    {
        SaverPage::SetUp();
        QFile::remove(lumora::OwnSettingsPath());
    }
    void TearDown() override { QFile::remove(lumora::OwnSettingsPath()); }

    // An empty whyNot leaves the lock-screen controls enabled, and a reason greys them out. Browse
    // returns the test's chosen string, and changes counts calls to lockScreenChanged.
    CScreenSaverDlg& MakeWith(const QString& whyNot)
    {
        library.showClock = true;
        library.saverIntervalSec = 30;
        page = std::make_unique<CScreenSaverDlg>(std::make_unique<lumora::FakeScreenSaverRegistration>());
        page->library = &library;
        page->settingsPath = settings;
        page->lockScreenWhyNot = whyNot;
        page->lockScreenChanged = [this] { ++changes; };
        page->chooseLockFolder = [this] { return chosen; };
        page->showMessage = [this](const QString& text) { messages << text; };
        page->Create();
        return *page;
    }

    int changes = 0;
    QString chosen;
};

TEST_F(LockScreenChoice, LeaveItAloneByDefaultAndApplyWritesNothing)
{
    CScreenSaverDlg& p = MakeWith({});
    EXPECT_TRUE(Box(CScreenSaverDlg::IDC_LOCK_LEAVE)->isChecked());
    EXPECT_EQ(Box(CScreenSaverDlg::IDC_LOCK_AS_DESKTOP)->text(), QStringLiteral("as the desktop"));
    EXPECT_EQ(Box(CScreenSaverDlg::IDC_LOCK_OWN_FOLDER)->text(), QStringLiteral("its own folder"));
    EXPECT_EQ(Box(CScreenSaverDlg::IDC_LOCK_LEAVE)->text(), QStringLiteral("leave it alone"));
    EXPECT_TRUE(Box(CScreenSaverDlg::IDC_LOCK_AS_DESKTOP)->isEnabled());
    EXPECT_FALSE(p.Item<QLabel>(CScreenSaverDlg::IDC_LOCK_WHY_NOT)->isVisibleTo(&p));
    // Applying the untouched default writes no own settings file and reports no change.
    p.OnApply();
    EXPECT_FALSE(QFile::exists(lumora::OwnSettingsPath()));
    EXPECT_EQ(changes, 0);
}

TEST_F(LockScreenChoice, BrowseChoosesTheOwnFolderAndApplyStoresIt)
{
    CScreenSaverDlg& p = MakeWith({});
    const std::string locks = root + "/Locks";
    std::filesystem::create_directories(locks);
    chosen = QString::fromStdString(locks);
    Box(CScreenSaverDlg::IDC_LOCK_OWN_FOLDER)->click();
    // Browse takes its folder from chooseLockFolder, that is, from chosen.
    Box(CScreenSaverDlg::IDC_LOCK_BROWSE)->click();
    EXPECT_TRUE(Box(CScreenSaverDlg::IDC_LOCK_OWN_FOLDER)->isChecked());
    EXPECT_TRUE(p.IsModified());
    // Apply stores the mode and folder and reports one change. Switching to "as the desktop" and
    // applying again reports a second change.
    EXPECT_TRUE(p.OnApply());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(lumora::ReadLockScreenMode(), lumora::LockScreenMode::OwnFolder);
    EXPECT_EQ(lumora::ReadLockScreenFolder(), locks);
    EXPECT_EQ(changes, 1);
    Box(CScreenSaverDlg::IDC_LOCK_AS_DESKTOP)->click();
    p.OnApply();
    EXPECT_EQ(lumora::ReadLockScreenMode(), lumora::LockScreenMode::AsDesktop);
    EXPECT_EQ(changes, 2);
}

TEST_F(LockScreenChoice, TheFolderServesOnlyItsOwnChoice)
{
    CScreenSaverDlg& p = MakeWith({});
    const struct {
        int radio;
        bool folder;
    } cases[] = {
        {CScreenSaverDlg::IDC_LOCK_LEAVE, false},
        {CScreenSaverDlg::IDC_LOCK_OWN_FOLDER, true},
        {CScreenSaverDlg::IDC_LOCK_AS_DESKTOP, false},
    };
    // The folder field and Browse are enabled only while "its own folder" is chosen.
    for (const auto& c : cases) {
        Box(c.radio)->click();
        for (int id : {CScreenSaverDlg::IDC_LOCK_FOLDER, CScreenSaverDlg::IDC_LOCK_BROWSE})
            EXPECT_EQ(p.GetDlgItem(id)->isEnabled(), c.folder) << "radio " << c.radio << ", control " << id;
    }
}

TEST_F(LockScreenChoice, ApplyRefusesAnEmptyOrMissingFolderWithAMessage)
{
    // Empty, blank and non-existent folders are each refused.
    for (const QString& folder : {QString(), QStringLiteral("   "), QString::fromStdString(root + "/gone")}) {
        SCOPED_TRACE(folder.toStdString());
        messages.clear();
        // Each round gets a fresh page, and messages are cleared first, so each round counts
        // exactly one message.
        CScreenSaverDlg& p = MakeWith({});
        Box(CScreenSaverDlg::IDC_LOCK_OWN_FOLDER)->click();
        p.Item<QLineEdit>(CScreenSaverDlg::IDC_LOCK_FOLDER)->setText(folder);
        // A refused Apply returns false, stores nothing and reports no change.
        EXPECT_FALSE(p.OnApply());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QStringLiteral("valid folder"))) << messages[0].toStdString();
        EXPECT_FALSE(QFile::exists(lumora::OwnSettingsPath())) << "nothing stored";
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(LockScreenChoice, GreyedOutWithTheReasonWhereNoDesktopAllowsIt)
{
    CScreenSaverDlg& p = MakeWith(QStringLiteral("No desktop was found whose lock screen Lumora can set."));
    // With a reason given, all three choices and Browse are disabled.
    for (int id : {CScreenSaverDlg::IDC_LOCK_AS_DESKTOP, CScreenSaverDlg::IDC_LOCK_OWN_FOLDER,
             CScreenSaverDlg::IDC_LOCK_LEAVE, CScreenSaverDlg::IDC_LOCK_BROWSE})
        EXPECT_FALSE(p.GetDlgItem(id)->isEnabled()) << id;
    auto* why = p.Item<QLabel>(CScreenSaverDlg::IDC_LOCK_WHY_NOT);
    EXPECT_TRUE(why->isVisibleTo(&p));
    EXPECT_EQ(why->text(), QStringLiteral("No desktop was found whose lock screen Lumora can set."));
    // Apply on the greyed-out page writes no own settings file.
    p.OnApply();
    EXPECT_FALSE(QFile::exists(lumora::OwnSettingsPath()));
}

} // namespace
