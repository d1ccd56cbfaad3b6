// SPDX-License-Identifier: GPL-3.0-or-later
#include "CMainPanelPage.h"
#include "CSaveImageDlg.h"
#include "Clock.h"
#include "FakeDesktopWallpaper.h"
#include "FileNames.h"
#include "INetSearchControl.h"
#include "ModalHelpers.h"
#include "TempXdg.h"
#include "TestFiles.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QRadioButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <functional>
#include <thread>

namespace {

using lumora::test::FakeNet;

// Picks which one of the library's three mode flags WriteSettings sets.
enum class Mode { Sequential, Random, Manual };

// Only red, green and blue are compared, each within the tolerance; JPEG and scaling shift colours
// by a few steps.
bool Near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class MainPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pictures go into images, the page writes its wallpaper file into wall, and the settings
        // file sits beside them.
        root = lumora::test::MakeTempFolder("panel");
        images = root + "/images";
        std::filesystem::create_directories(images);
        wallFolder = root + "/wall";
        settings = root + "/settings.00c";
    }

    // Fills a picture of the given size with one colour, 40x30 unless told otherwise. It is saved
    // as PNG into a QFile opened by raw name, so the suffix is never consulted and names that are
    // not UTF-8 reach the disk unchanged.
    void WriteImage(const std::string& name, QColor colour, QSize size = {40, 30})
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        // By the name's bytes, which need not be UTF-8.
        QFile file;
        ASSERT_TRUE(lumora::OpenFileByName(file, images + "/" + name, QIODevice::WriteOnly));
        ASSERT_TRUE(img.save(&file, "PNG"));
    }

    // One image source only: the download folder, which every mode draws
    // when the folder list is empty.
    void WriteSettings(Mode mode, int hours, int minutes, uint32_t lastChange)
    {
        // A separate library writes the settings the page will load. After ClearFolders, the
        // download folder is the only image source.
        CWallpaperLibrary lib(clock);
        lib.ClearFolders();
        lib.downloadFolder.SetPath(images);
        lib.modeSequential = mode == Mode::Sequential;
        lib.modeRandom = mode == Mode::Random;
        lib.modeManual = mode == Mode::Manual;
        lib.periodHours = hours;
        lib.periodMinutes = minutes;
        // Zero stands for a first start, with no change recorded yet.
        lib.lastChangeTime = lastChange;
        ASSERT_TRUE(lib.Save(settings));
    }

    // The default showCommand 1 shows a first picture, while SW_SHOWMINNOACTIVE starts in the tray
    // without one. Timers stay off so tests drive OnTimer by hand. The skins folder supplies the
    // logo and frame.
    void Make(int showCommand = 1)
    {
        CMainPanelPage::Options o;
        o.settingsPath = settings;
        o.wallpaperFolder = wallFolder;
        o.moduleFolder = LUMORA_SKINS_DIR;
        o.showCommand = showCommand;
        o.startTimers = false;
        o.decodeAside = decodeAside;
        page = std::make_unique<CMainPanelPage>(clock, wallpaper, &net, o);
        page->Create();
        page->resize(page->minimumSize());
    }

    std::string WallpaperFile() const { return wallFolder + "/wallpaper.bmp"; }
    QColor WallpaperColour() const
    {
        // Pixel (1,1) of the written file; the pictures are filled with one colour, so any pixel
        // tells which one was used.
        return QImage(QString::fromStdString(WallpaperFile())).pixelColor(1, 1);
    }

    lumora::ManualClock clock{1000, 1700000000};
    lumora::FakeDesktopWallpaper wallpaper;
    FakeNet net;
    std::string root, images, wallFolder, settings;
    std::unique_ptr<CMainPanelPage> page;
    // Empty: the first picture is decoded before the page shows.
    std::function<std::thread(std::function<void()>)> decodeAside;
    // The first preview's decode, held back until the test runs it.
    std::function<void()> heldDecode;
    void HoldTheFirstDecode()
    {
        // Keeps the decode job and returns a default-built std::thread, which is not joinable, so
        // nothing decodes until the test calls heldDecode itself.
        decodeAside = [this](std::function<void()> decode) {
            heldDecode = std::move(decode);
            return std::thread();
        };
    }
};

TEST_F(MainPanel, StartsWithHeadingsWaitPictureAndNoWallpaperChange)
{
    // Random mode, a 5-minute period, a first start and no pictures at all.
    WriteSettings(Mode::Random, 0, 5, 0);
    Make();
    EXPECT_EQ(page->titleLabel.GetText(), QStringLiteral("Wallpaper Preview"));
    EXPECT_EQ(page->statusLabel.GetText(), QStringLiteral("Version alpha 0.0.23"));
    // Nothing under the wait picture until a picture is found.
    EXPECT_EQ(page->captionLabel.GetText(), QString());
    EXPECT_FALSE(page->preview.image.IsEmpty()) << "wait.png when no image is found";
    EXPECT_FALSE(page->library.logoImage.IsEmpty());
    EXPECT_FALSE(page->library.frameImage.IsEmpty());
    EXPECT_TRUE(wallpaper.setCalls.empty());
    // The network is started once, during page creation.
    EXPECT_EQ(net.starts, 1);
    EXPECT_EQ(page->nextButton.toolTip(), QStringLiteral("Next Image"));
    EXPECT_EQ(page->nextButton.size(), QSize(66, 54));

    const QImage title = page->titleLabel.grab().toImage();
    EXPECT_TRUE(Near(title.pixelColor(0, 0), QColor(37, 100, 139)));
    // The background at (0,0) must be the light grey. Every pixel is then scanned for one within
    // 20 of mid grey, which only drawn caption text supplies.
    const auto greyText = [&] {
        const QImage caption = page->captionLabel.grab().toImage();
        EXPECT_TRUE(Near(caption.pixelColor(0, 0), QColor(230, 230, 230)));
        bool grey = false;
        for (int x = 0; x < caption.width(); ++x)
            for (int y = 0; y < caption.height(); ++y)
                grey = grey || Near(caption.pixelColor(x, y), QColor(128, 128, 128), 20);
        return grey;
    };
    EXPECT_FALSE(greyText()) << "no caption before a picture is found";
    page->captionLabel.SetText(QStringLiteral("sunset.jpg"));
    EXPECT_TRUE(greyText()) << "the caption text is grey";
}

TEST_F(MainPanel, FirstImageShownInThePreviewAtDisplaySize)
{
    WriteImage("big.png", QColor(250, 10, 10), {1600, 1200});
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    EXPECT_EQ(page->captionLabel.GetText(), QStringLiteral("big.png"));
    // A 1600x1200 source is decoded near display size: at most twice the preview's width, not at
    // full size.
    EXPECT_LE(page->preview.image.Width(), page->preview.width() * 2);
    const QImage shot = page->preview.grab().toImage();
    EXPECT_TRUE(Near(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(250, 10, 10)));
    EXPECT_TRUE(wallpaper.setCalls.empty());
}

// A change writes the full picture to "wallpaper.bmp" but hands the backend
// only what its screen needs, or, for a desktop that places the file itself,
// only what the preview needs.
TEST_F(MainPanel, ChangeWritesTheFullBitmapAndDecodesTheRestAtTheSizeShown)
{
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(QColor(250, 10, 10));
    ASSERT_TRUE(photo.save(QString::fromStdString(images + "/big.jpg"), "JPEG", 90));
    // A 320x240 screen, then an invalid size, which stands for a desktop that places the file
    // itself.
    for (const QSize screen : {QSize(320, 240), QSize()}) {
        WriteSettings(Mode::Sequential, 0, 5, 0);
        wallpaper.coverSize = screen;
        wallpaper.preparedSizes.clear();
        Make();
        ASSERT_EQ(page->captionLabel.GetText(), QStringLiteral("big.jpg"));
        ASSERT_TRUE(page->OnApply());
        ASSERT_EQ(wallpaper.setCalls.size(), 1u);
        EXPECT_EQ(wallpaper.setCalls.back(), WallpaperFile());
        // The written bitmap keeps the full 1600x1200, whatever size was prepared.
        EXPECT_EQ(QImage(QString::fromStdString(WallpaperFile())).size(), QSize(1600, 1200));
        EXPECT_TRUE(Near(WallpaperColour(), QColor(250, 10, 10), 8));
        ASSERT_EQ(wallpaper.preparedSizes.size(), 1u);
        if (screen.isValid())
            EXPECT_EQ(wallpaper.preparedSizes.back(), QSize(400, 300)) << "a quarter still covers 320x240";
        else
            EXPECT_LE(wallpaper.preparedSizes.back().width(), 400) << "decoded for the preview only";
        EXPECT_LE(page->preview.image.Width(), page->preview.width() * 2);
        const QImage shot = page->preview.grab().toImage();
        EXPECT_TRUE(Near(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(250, 10, 10), 8));
        // Each case ends with no page, no recorded calls and no wallpaper file, so the next case's
        // counts start from zero.
        page.reset();
        wallpaper.setCalls.clear();
        std::filesystem::remove(WallpaperFile());
    }
}

// The page shows before the first picture is decoded; the picture and its
// name join it when the decode is done, or the wait picture when the file
// cannot be read.
TEST_F(MainPanel, TheFirstPictureJoinsThePageWhenDecoded)
{
    const struct {
        const char* name;
        bool readable;
    } cases[] = {{"big.png", true}, {"broken.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied every case, so only that case's file can be found.
        std::filesystem::remove_all(images);
        std::filesystem::create_directories(images);
        if (c.readable) {
            WriteImage(c.name, QColor(250, 10, 10), {1600, 1200});
        } else {
            // Begins like a PNG, but no picture can be decoded from it.
            QFile broken(QString::fromStdString(images + "/" + c.name));
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write("\x89PNG\r\n\x1a\n not a picture");
        }
        WriteSettings(Mode::Sequential, 0, 5, 0);
        HoldTheFirstDecode();
        Make();
        page->show();
        // The held job proves the first decode was handed aside instead of run before showing.
        ASSERT_TRUE(heldDecode) << "the first picture is decoded aside";
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(page->preview.image.IsEmpty());
        EXPECT_EQ(page->captionLabel.GetText(), QString());

        heldDecode();
        // The decoded picture reaches the page through the event queue, so events are processed
        // before checking.
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->preview.image.IsEmpty());
        const QImage shot = page->preview.grab().toImage();
        if (c.readable) {
            EXPECT_EQ(page->captionLabel.GetText(), QStringLiteral("big.png"));
            EXPECT_LE(page->preview.image.Width(), page->preview.width() * 2);
            EXPECT_TRUE(Near(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(250, 10, 10)));
        } else {
            // An unreadable file brings the wait picture, which has no name.
            EXPECT_EQ(page->captionLabel.GetText(), QString()) << "the wait picture has no name";
            EXPECT_FALSE(Near(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(250, 10, 10)));
        }
        EXPECT_TRUE(wallpaper.setCalls.empty());
        page.reset();
    }
}

// Next before the first decode ends: the late first picture must not cover
// the one the user asked for.
TEST_F(MainPanel, APictureShownWhileTheFirstIsDecodedStays)
{
    // Two pictures of different colours, so the preview shows which one stayed.
    WriteImage("a.png", QColor(250, 10, 10), {400, 300});
    WriteImage("b.png", QColor(10, 10, 250), {400, 300});
    WriteSettings(Mode::Sequential, 0, 5, 0);
    HoldTheFirstDecode();
    Make();
    ASSERT_TRUE(heldDecode);
    const std::string first = page->library.GetCurrentImage();
    // Next runs while the first decode is still held.
    page->OnNext();
    const std::string next = page->library.GetCurrentImage();
    ASSERT_NE(next, first);
    const QString nextName = QString::fromStdString(std::filesystem::path(next).filename().string());
    EXPECT_EQ(page->captionLabel.GetText(), nextName);

    heldDecode();
    QCoreApplication::processEvents();
    // The late first decode must not replace the caption or the picture that Next showed.
    EXPECT_EQ(page->captionLabel.GetText(), nextName);
    // Whichever file Next chose decides the colour expected.
    const QColor nextColour = nextName == QStringLiteral("a.png") ? QColor(250, 10, 10) : QColor(10, 10, 250);
    const QImage shot = page->preview.grab().toImage();
    EXPECT_TRUE(Near(shot.pixelColor(shot.width() / 2, shot.height() / 2), nextColour));
}

TEST_F(MainPanel, StartedInTheTrayShowsNoFirstImage)
{
    WriteImage("a.png", Qt::red);
    WriteSettings(Mode::Sequential, 0, 5, 0);
    // Started in the tray: nothing is decoded and no image becomes current.
    Make(CMainPanelPage::SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(page->preview.image.IsEmpty());
    EXPECT_TRUE(page->library.GetCurrentImage().empty());
}

TEST_F(MainPanel, TimerChangesTheWallpaperOnceThePeriodHasRunOut)
{
    WriteImage("a.png", QColor(255, 0, 0));
    WriteImage("b.png", QColor(0, 0, 255));
    // Now counts seconds while AdvanceMs counts milliseconds, so 300000 ms later lastChangeTime is
    // start + 300.
    const auto start = static_cast<uint32_t>(clock.Now());
    WriteSettings(Mode::Random, 0, 5, start);
    Make();
    // Four minutes of the five-minute period.
    clock.AdvanceMs(240000);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    EXPECT_TRUE(wallpaper.setCalls.empty());
    clock.AdvanceMs(60000);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_EQ(wallpaper.setCalls[0], WallpaperFile());
    // The period restarts from the moment of the change.
    EXPECT_EQ(page->library.lastChangeTime, start + 300);
    const QColor c = WallpaperColour();
    EXPECT_TRUE(Near(c, QColor(255, 0, 0)) || Near(c, QColor(0, 0, 255)));
    // Same moment, so the new five minutes have not begun to run.
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u) << "the next change waits a full period";
}

TEST_F(MainPanel, TheFirstStartChangesOneFullPeriodLater)
{
    WriteImage("a.png", Qt::red);
    // A first start: no change recorded yet.
    WriteSettings(Mode::Random, 0, 5, 0);
    Make();
    const auto start = static_cast<uint32_t>(clock.Now());
    // Minutes 1 to 4 after the page starts bring no change; the fifth does.
    for (int minute = 1; minute < 5; ++minute) {
        clock.AdvanceMs(60000);
        page->OnTimer(CMainPanelPage::TIMER_CHANGE);
        EXPECT_TRUE(wallpaper.setCalls.empty()) << "after " << minute << " minutes of 5";
    }
    clock.AdvanceMs(60000);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
    // The first period is counted from the start, not from zero.
    EXPECT_EQ(page->library.lastChangeTime, start + 300);
}

TEST_F(MainPanel, PeriodCarriesOverARestart)
{
    WriteImage("a.png", Qt::red);
    WriteImage("b.png", Qt::blue);
    const auto start = static_cast<uint32_t>(clock.Now());
    WriteSettings(Mode::Sequential, 0, 5, start);
    Make();
    // Two minutes pass before the restart.
    clock.AdvanceMs(120000);
    page.reset(); // saves the settings
    Make();
    // The saved start time is kept across the restart.
    EXPECT_EQ(page->library.lastChangeTime, start);
    clock.AdvanceMs(120000);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    // Four minutes in total.
    EXPECT_TRUE(wallpaper.setCalls.empty());
    clock.AdvanceMs(60000);
    // Five minutes in total. Had the restart reset the period, this change would come only at the
    // seventh minute.
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    EXPECT_EQ(wallpaper.setCalls.size(), 1u);
}

TEST_F(MainPanel, ManualModeChangesOnlyOnNextThenApply)
{
    WriteImage("a.png", QColor(0, 200, 0));
    WriteSettings(Mode::Manual, 0, 0, 0);
    // Tray start, so nothing is current until Next.
    Make(CMainPanelPage::SW_SHOWMINNOACTIVE);
    clock.AdvanceMs(3600000);
    // An hour passes, but manual mode never changes by timer.
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    EXPECT_TRUE(wallpaper.setCalls.empty());
    EXPECT_FALSE(page->IsModified());
    page->OnNext();
    EXPECT_TRUE(page->IsModified());
    EXPECT_TRUE(wallpaper.setCalls.empty()) << "Next changes only the preview";
    EXPECT_TRUE(page->OnApply());
    ASSERT_EQ(wallpaper.setCalls.size(), 1u);
    EXPECT_TRUE(Near(WallpaperColour(), QColor(0, 200, 0)));
    EXPECT_TRUE(page->library.modeManual) << "Apply reads the mode from the controls";
}

TEST_F(MainPanel, ApplyTakesPeriodAndModeFromTheControls)
{
    WriteSettings(Mode::Random, 0, 5, 0);
    Make();
    // Apply reads the checked radio button and the hour and minute values, not the library's
    // earlier ones.
    page->Item<QRadioButton>(1022)->setChecked(true);
    page->hoursValue = 2;
    page->minutesValue = 30;
    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(page->library.modeSequential);
    EXPECT_FALSE(page->library.modeRandom);
    EXPECT_EQ(page->library.periodHours, 2);
    EXPECT_EQ(page->library.periodMinutes, 30);
}

// With no current picture, Apply writes no wallpaper file and still reports success.
TEST_F(MainPanel, ApplyWithNothingShownChangesNothingAndSucceeds)
{
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    EXPECT_TRUE(page->library.GetCurrentImage().empty());
    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(wallpaper.setCalls.empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(WallpaperFile())));
}

TEST_F(MainPanel, RotateOfAPngWritesJpegDataThatStillLoads)
{
    // A 40x20 PNG.
    WriteImage("x.png", Qt::red, {40, 20});
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    const std::string path = images + "/x.png";
    ASSERT_EQ(page->library.GetCurrentImage(), path);
    page->OnRotate();
    EXPECT_TRUE(page->IsModified());
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(2);
    // After rotating, the file holds JPEG data under its old PNG name.
    EXPECT_EQ(head, QByteArray("\xFF\xD8", 2)) << "JPEG data under the old name";
    CImage check;
    // It still loads with the PNG format hint and comes back 20x40, a quarter turn of 40x20.
    ASSERT_TRUE(check.Load(path, IMAGE_FORMAT_PNG));
    EXPECT_EQ(check.Width(), 20);
    EXPECT_EQ(check.Height(), 40);
    EXPECT_FALSE(page->preview.image.IsEmpty());
}

TEST_F(MainPanel, DeleteRemovesTheFileAndItsDownloadEntry)
{
    WriteImage("a.png", Qt::red);
    WriteImage("b.png", Qt::blue);
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    const std::string first = page->library.GetCurrentImage();
    ASSERT_FALSE(first.empty());
    // Deliberately holds the current file twice, after an unrelated entry.
    page->library.downloadedFiles = {"/elsewhere/x.jpg", first, first};
    page->OnDelete();
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_EQ(page->library.downloadedFiles, (std::vector<std::string>{"/elsewhere/x.jpg", first}))
        << "only the first equal entry leaves";
    // Delete moves on to another picture.
    EXPECT_NE(page->library.GetCurrentImage(), first);
    EXPECT_TRUE(page->IsModified());
    // The deleted download is reported to the network side once.
    EXPECT_EQ(net.deleted, std::vector<std::string>{first}) << "a download's content is never fetched again";

    // A local image that is not a download: the list stays as it was.
    const std::string second = page->library.GetCurrentImage();
    page->OnDelete();
    EXPECT_FALSE(std::filesystem::exists(second));
    // Two entries: the list is unchanged.
    EXPECT_EQ(page->library.downloadedFiles.size(), 2u);
    // Still one: nothing is reported for a file that was never downloaded.
    EXPECT_EQ(net.deleted.size(), 1u);
}

// The whole file as bytes; empty if it cannot be opened.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(MainPanel, DeleteMovesThePictureToTheTrashOrSaysItIsGoneForGood)
{
    namespace fs = std::filesystem;
    // One name that is no UTF-8: the Trash takes the file's own bytes.
    WriteImage("a.png", Qt::red);
    WriteImage("b\xe9.png", Qt::blue);
    WriteImage("c.png", Qt::green);
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    // The Trash folder under the test's XDG data home.
    const std::string trash = lumora::test::Xdg().DataHome() + "/Trash";
    const struct {
        const char* what;
        bool trashUsable;
    } cases[] = {{"a trash", true}, {"a file where the trash should be", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(trash);
        if (!c.trashUsable)
            lumora::test::WriteFile(trash, "no folder");
        page->statusLabel.SetText(QStringLiteral("Connected"));
        const std::string current = page->library.GetCurrentImage();
        ASSERT_FALSE(current.empty());
        const std::string bytes = ReadBytes(current);
        // The file's own name: everything after the last slash.
        const std::string name = current.substr(current.rfind('/') + 1);
        page->library.downloadedFiles = {current};
        page->OnDelete();
        EXPECT_FALSE(fs::exists(current));
        EXPECT_TRUE(page->library.downloadedFiles.empty());
        EXPECT_NE(page->library.GetCurrentImage(), current) << "the next picture shows";
        EXPECT_TRUE(page->IsModified());
        if (c.trashUsable) {
            // The Trash keeps the file under files/ with the same name and writes a matching
            // .trashinfo under info/.
            EXPECT_EQ(ReadBytes(trash + "/files/" + name), bytes) << "the file manager can bring it back";
            EXPECT_TRUE(fs::exists(trash + "/info/" + name + ".trashinfo"));
            // A working Trash leaves the status line alone.
            EXPECT_EQ(page->statusLabel.GetText(), QStringLiteral("Connected"));
        } else {
            EXPECT_EQ(page->statusLabel.GetText(), QString::fromLatin1(CMainPanelPage::kDeletedForGood));
            // It stays over the next status tick.
            page->OnTimer(CMainPanelPage::TIMER_STATUS);
            EXPECT_EQ(page->statusLabel.GetText(), QString::fromLatin1(CMainPanelPage::kDeletedForGood));
        }
    }
    fs::remove_all(trash);
}

// A picture whose name is no UTF-8 is shown, named, saved and listed by its
// own bytes.
TEST_F(MainPanel, APictureNamedInBytesThatAreNoUtf8WorksLikeAnyOther)
{
    // Bytes that are not valid UTF-8.
    const std::string name = "caf\xe9 \xff.png";
    WriteImage(name, QColor(0, 0, 200), {40, 30});
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    const std::string path = images + "/" + name;
    ASSERT_EQ(page->library.GetCurrentImage(), path);
    EXPECT_FALSE(page->preview.image.IsEmpty()) << "the preview";
    // Converting the caption back to a file name gives exactly the original bytes.
    EXPECT_EQ(lumora::QStringToFileName(page->captionLabel.GetText()), name) << "the caption names it";
    EXPECT_TRUE(page->OnApply());
    EXPECT_TRUE(Near(WallpaperColour(), QColor(0, 0, 200))) << "the wallpaper";

    const std::string saved = root + "/saved \xe9\xfe.png";
    QString reason;
    // Copies to a second name that is not UTF-8 either.
    ASSERT_TRUE(lumora::CopyImageFile(path, saved, reason)) << reason.toStdString();
    EXPECT_EQ(ReadBytes(saved), ReadBytes(path)) << "Save keeps the bytes of both names";
}

TEST_F(MainPanel, NextWithoutImagesWritesTheLog)
{
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    page->OnNext();
    // The log holds the folder, a space and CR LF, then the message and CR LF.
    EXPECT_EQ(net.log, images + " \r\nImages not found in folder.\r\n");
    EXPECT_FALSE(page->IsModified());

    // The shell's --next learns that there is nothing to show.
    net.log.clear();
    // ChangeNow reports the empty result and writes the same log line, without touching the
    // wallpaper.
    EXPECT_EQ(page->ChangeNow(), CMainPanelPage::ChangeResult::NoPicture);
    EXPECT_EQ(net.log, images + " \r\nImages not found in folder.\r\n");
    EXPECT_TRUE(wallpaper.setCalls.empty());
}

TEST_F(MainPanel, WithoutAPictureEachButtonSaysWhyAtOnceAndWorksOnceOneIsFound)
{
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    MessageBoxes boxes;
    // Counts save dialogs and closes any that opens.
    ModalCloser<CSaveImageDlg> saveDialog([](CSaveImageDlg&) {});
    const std::pair<const char*, CSkinButton*> buttons[] = {
        {"Next", &page->nextButton},
        {"Rotate", &page->rotateButton},
        {"Delete", &page->deleteButton},
        {"Save", &page->saveButton},
    };
    for (const auto& [name, button] : buttons) {
        SCOPED_TRACE(name);
        // The status is reset before each click, so every button must set the text itself.
        page->statusLabel.SetText(QStringLiteral("Disconnected"));
        button->click();
        EXPECT_EQ(page->statusLabel.GetText(), CMainPanelPage::kNoPictureText);
        EXPECT_FALSE(page->IsModified());
    }
    EXPECT_EQ(saveDialog.opened, 0) << "Save says it before any dialog";
    EXPECT_TRUE(boxes.texts.empty());
    // Only Next writes to the log.
    EXPECT_EQ(net.log, images + " \r\nImages not found in folder.\r\n") << "Next keeps its log line";

    // A picture arrives: the buttons do their work again.
    WriteImage("a.png", Qt::red, {40, 20});
    WriteImage("b.png", Qt::blue, {40, 20});
    // Next finds the newly written pictures.
    page->nextButton.click();
    const std::string current = page->library.GetCurrentImage();
    ASSERT_FALSE(current.empty());
    page->statusLabel.SetText(QStringLiteral("Disconnected"));
    page->rotateButton.click();
    CImage rotated;
    // The rotation turned 40x20 into 20 wide.
    ASSERT_TRUE(rotated.Load(current, IMAGE_FORMAT_PNG));
    EXPECT_EQ(rotated.Width(), 20);
    page->deleteButton.click();
    EXPECT_FALSE(std::filesystem::exists(current));
    page->saveButton.click();
    EXPECT_EQ(saveDialog.opened, 1);
    // With a picture present, no button puts the no-picture text on the status line.
    EXPECT_EQ(page->statusLabel.GetText(), QStringLiteral("Disconnected"));
}

TEST_F(MainPanel, StatusTimerShowsTheConnectionAndSearchesEveryThirtyMinutes)
{
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    net.log = "log text";
    // The status text comes from the network state, and the network log is copied into the
    // library.
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(page->statusLabel.GetText(), QStringLiteral("Disconnected"));
    EXPECT_EQ(page->library.netLogText, "log text");
    // The first search is due at once.
    EXPECT_EQ(net.searches, 1);
    // The time of that first search is recorded, so the next is measured from it.
    EXPECT_EQ(page->library.lastSearchTick, clock.TickMs());

    net.connecting = true;
    // Exactly 30 minutes, 1800000 ms, is not yet enough.
    clock.AdvanceMs(1800000);
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    EXPECT_EQ(page->statusLabel.GetText(), QStringLiteral("Connecting"));
    EXPECT_EQ(net.searches, 1) << "not before 30 minutes have passed";

    net.connected = true;
    net.searchResult = false;
    // One millisecond more, and the change timer starts a search too.
    clock.AdvanceMs(1);
    page->OnTimer(CMainPanelPage::TIMER_CHANGE);
    EXPECT_EQ(net.searches, 2);
    page->OnTimer(CMainPanelPage::TIMER_STATUS);
    // A search that returned false is not recorded as done, so the next status tick tries again.
    EXPECT_EQ(net.searches, 3) << "a refused search is tried again at the next tick";
    EXPECT_EQ(page->statusLabel.GetText(), QStringLiteral("Connected"));
}

// Without a network the status line says so in plain words, whatever
// connects are still under way; peers that still answer count as connected.
TEST_F(MainPanel, StatusLineSaysPlainlyThatThereIsNoNetwork)
{
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    struct Case {
        bool connected;
        bool connecting;
        const char* status;
    } cases[] = {
        {false, false, "No network: searching when it is back"},
        {false, true, "No network: searching when it is back"},
        {true, true, "Connected"},
    };
    // No network for every case; only the peer states vary.
    net.network = false;
    for (const Case& c : cases) {
        net.connected = c.connected;
        net.connecting = c.connecting;
        page->OnTimer(CMainPanelPage::TIMER_STATUS);
        EXPECT_EQ(page->statusLabel.GetText(), QString::fromUtf8(c.status)) << c.status;
        // The text must fit the label's width, so no part of it is cut off.
        EXPECT_TRUE(page->statusLabel.Fits(page->statusLabel.GetText())) << "shown whole: " << c.status;
    }
}

TEST_F(MainPanel, WorkOfflineStopsAndRestartsTheNetwork)
{
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    // This check box turns working offline on and off.
    auto* offline = page->Item<QAbstractButton>(1019);
    ASSERT_NE(offline, nullptr);
    offline->click();
    EXPECT_EQ(page->workOffline, 1);
    // The first click stops the network.
    EXPECT_EQ(net.stops, 1);
    offline->click();
    // The second click starts it again; two starts, counting the one made when the page was built.
    EXPECT_EQ(net.starts, 2);
    // The last-search time is reset to zero.
    EXPECT_EQ(page->library.lastSearchTick, 0u);
}

TEST_F(MainPanel, PeriodEditMarksThePageModified)
{
    WriteSettings(Mode::Sequential, 1, 7, 0);
    Make();
    auto* hours = page->Item<QLineEdit>(1021);
    ASSERT_NE(hours, nullptr);
    // The hours edit shows the stored 1.
    EXPECT_EQ(hours->text(), QStringLiteral("1"));
    EXPECT_FALSE(page->IsModified());
    hours->setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
    // setText left the cursor at the end, so the typed 2 makes "12".
    QApplication::sendEvent(hours, &key);
    EXPECT_TRUE(page->IsModified());
    page->UpdateData(true);
    EXPECT_EQ(page->hoursValue, 12);

    // The edits take digits only; what they can still hold reads safely.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"", 0}, {"0", 0}, {"007", 7}, {"2147483647", 2147483647},
                 {"99999999999999999999", 2147483647}};
    for (const auto& c : cases) {
        hours->setText(QString::fromLatin1(c.text));
        page->UpdateData(true);
        EXPECT_EQ(page->hoursValue, c.value) << c.text;
    }
}

// An empty download folder (offline, or before the first search) must not
// hide the pictures of a full local folder, whichever of the two is drawn.
TEST_F(MainPanel, EmptyDownloadFolderFallsBackToTheLocalImages)
{
    // The local images folder holds two pictures, while the download folder is empty.
    WriteImage("a.png", QColor(200, 0, 0));
    WriteImage("b.png", QColor(0, 0, 200));
    const std::string empty = root + "/downloads";
    std::filesystem::create_directories(empty);
    bool drewDownloads = false;
    for (Mode mode : {Mode::Random, Mode::Sequential}) {
        for (int second = 0; second < 6; ++second) {
            SCOPED_TRACE(second);
            // The clock's second varies the draw. Six seconds per mode give both draws a chance,
            // and the check at the end proves at least one fell on the download folder.
            clock.SetNow(1700000000 + second);
            {
                CWallpaperLibrary lib(clock);
                lib.ClearFolders();
                // The images folder is the only local folder.
                lib.AddFolder(std::make_unique<CImageFolder>(images));
                lib.downloadFolder.SetPath(empty);
                lib.modeSequential = mode == Mode::Sequential;
                lib.modeRandom = mode == Mode::Random;
                lib.periodMinutes = 1;
                // A one-minute period starting now, so the timer changes once 60 s have passed.
                lib.lastChangeTime = static_cast<uint32_t>(clock.Now());
                ASSERT_TRUE(lib.Save(settings));
                // The draw this second makes, to know both cases were met.
                drewDownloads = drewDownloads || &lib.NextFolder() == &lib.downloadFolder;
            }
            wallpaper.setCalls.clear();
            net.log.clear();
            Make();
            // rfind with position 0 is a starts-with test: the current path must lie in the images
            // folder.
            EXPECT_EQ(page->library.GetCurrentImage().rfind(images, 0), 0u) << "first preview";
            // The caption shows the current image's name.
            EXPECT_EQ(page->captionLabel.GetText().toStdString(), page->library.GetCurrentImageName());

            page->OnNext();
            EXPECT_EQ(page->library.GetCurrentImage().rfind(images, 0), 0u) << "Next";
            // Falling back to the local images writes no log line.
            EXPECT_TRUE(net.log.empty()) << net.log;
            page->OnNext(); // both images shown: a new cycle begins, still with a picture
            EXPECT_EQ(page->library.GetCurrentImage().rfind(images, 0), 0u) << "Next after a full cycle";

            clock.AdvanceMs(60000);
            page->OnTimer(CMainPanelPage::TIMER_CHANGE);
            EXPECT_EQ(wallpaper.setCalls.size(), 1u) << "the timer changes the wallpaper";
            // So does the shell's --next, with the same fall-through.
            EXPECT_EQ(page->ChangeNow(), CMainPanelPage::ChangeResult::Shown);
            EXPECT_EQ(wallpaper.setCalls.size(), 2u) << "--next changes the wallpaper";
            EXPECT_EQ(page->library.GetCurrentImage().rfind(images, 0), 0u) << "--next";
            // Destroyed so the next second's settings are loaded by a new page.
            page.reset();
        }
    }
    EXPECT_TRUE(drewDownloads) << "some draw fell on the empty download folder";
}

} // namespace

namespace {

TEST_F(MainPanel, MissingLogoIsReportedAndThePageWorksWithoutIt)
{
    WriteImage("a.png", Qt::red);
    WriteSettings(Mode::Sequential, 0, 5, 0);
    QString shown;
    // Queued before Create. The timer fires inside the message box's own event loop, records its
    // text and accepts it, so creating the page does not block.
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    CMainPanelPage::Options o;
    o.settingsPath = settings;
    o.wallpaperFolder = wallFolder;
    // An empty folder with no skins, so neither the logo nor the frame can be found.
    o.moduleFolder = lumora::test::MakeTempFolder("noskins");
    o.startTimers = false;
    page = std::make_unique<CMainPanelPage>(clock, wallpaper, &net, o);
    page->Create();
    // One message names the missing logo file, and creation carries on.
    EXPECT_EQ(shown, QStringLiteral("lumora.png not found"));
    EXPECT_TRUE(page->library.logoImage.IsEmpty());
    EXPECT_TRUE(page->library.frameImage.IsEmpty());
    // The first picture is still shown without the logo.
    EXPECT_EQ(page->captionLabel.GetText(), QStringLiteral("a.png"));
}

TEST_F(MainPanel, SaveOpensTheSaveDialogForTheCurrentImage)
{
    WriteImage("Sunset.PNG", Qt::red);
    WriteSettings(Mode::Sequential, 0, 5, 0);
    Make();
    QString proposed;
    ModalCloser<CSaveImageDlg> closer([&](CSaveImageDlg& d) { proposed = d.fileNameEdit->text(); });
    page->saveButton.click();
    EXPECT_EQ(closer.opened, 1);
    // The proposed name is lowercased, suffix included.
    EXPECT_EQ(proposed, QStringLiteral("sunset.png"));
}

} // namespace
