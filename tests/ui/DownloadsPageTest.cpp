// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDownloadsPage.h"
#include "CFolderDialog.h"
#include "CSaveImageDlg.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "ModalHelpers.h"
#include "TempXdg.h"

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Only red, green and blue are compared, each within the tolerance, so a scaled or smoothed
// preview still matches its fill colour. With the default 12, (220,20,20) matches (210,25,30) but
// not (200,20,20).
bool Near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Installs a fake folder chooser for the guard's lifetime. SetChooser hands back the chooser it
// replaced, and the destructor puts that one back, so a later test never meets this test's fake.
struct ChooserGuard {
    CFolderDialog::Chooser previous;
    explicit ChooserGuard(CFolderDialog::Chooser c) : previous(CFolderDialog::SetChooser(std::move(c))) {}
    ~ChooserGuard() { CFolderDialog::SetChooser(previous); }
};

// The fill colours lie far apart, so Near with its tolerance tells any two of them apart.
const QColor kRed(220, 20, 20), kGreen(20, 200, 20), kBlue(20, 20, 220), kGrey(128, 128, 128);

class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh temporary root, with the cache folder inside it set as the
        // library's download folder.
        root = lumora::test::MakeTempFolder("downloads");
        cache = root + "/cache";
        fs::create_directories(cache);
        lib.downloadFolder.SetPath(cache);
        // The list is kept oldest first: 1_a red, 2_b green, 3_c blue. The page shows it newest
        // first, as the first test checks.
        lib.downloadedFiles = {Image("1_a.png", kRed), Image("2_b.png", kGreen), Image("3_c.png", kBlue)};
        // The frame picture is loaded from the skins folder so the page has a frame to paint; the
        // frame test removes it again to compare.
        lib.frameImage.Load(LUMORA_SKINS_DIR "/back.png", IMAGE_FORMAT_PNG);
    }

    // Writes a 40x30 picture of one colour into the cache folder and returns its full path. A
    // failed save is reported, but the path is still returned.
    std::string Image(const std::string& name, QColor colour)
    {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(colour);
        const std::string path = cache + "/" + name;
        EXPECT_TRUE(img.save(QString::fromStdString(path)));
        return path;
    }

    // Builds and shows the page at its minimum size, then activates it so the list and the edits
    // are filled from the library. Every test calls this before it reads a control.
    void Make()
    {
        page = std::make_unique<CDownloadsPage>(lib);
        page->Create();
        page->resize(page->minimumSize());
        page->show();
        page->OnSetActive();
    }

    // Collects the first-column text of each top-level row, top to bottom, so a whole listing can
    // be compared at once.
    QStringList Names() const
    {
        QStringList out;
        for (int i = 0; i < page->List()->topLevelItemCount(); ++i)
            out << page->List()->topLevelItem(i)->text(0);
        return out;
    }
    QTreeWidgetItem* Row(int i) const { return page->List()->topLevelItem(i); }
    QLineEdit* MaxEdit() const { return page->Item<QLineEdit>(1016); }
    QLineEdit* FolderEdit() const { return page->Item<QLineEdit>(1043); }
    // Samples the middle pixel of a grab of the preview, clear of any border, to tell which
    // one-colour picture it shows.
    QColor PreviewColour() const
    {
        const QImage shot = page->preview.grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }

    lumora::ManualClock clock{1000, 1700000000};
    // Declared after the clock it is given, so the clock is built first and outlives nothing it
    // needs.
    CWallpaperLibrary lib{std::string(), clock};
    std::string root, cache;
    std::unique_ptr<CDownloadsPage> page;
};

TEST_F(Downloads, ShowsTheSettingsAndTheFilesNewestFirst)
{
    lib.cacheMaxFiles = 250;
    Make();
    EXPECT_EQ(page->caption.GetText(), QStringLiteral("Download settings"));
    EXPECT_EQ(page->caption.startColour, QColor(37, 100, 139));
    EXPECT_EQ(page->headingFont.pixelSize(), 14);
    EXPECT_EQ(page->List()->headerItem()->text(0), QStringLiteral("Filename"));
    EXPECT_EQ(page->List()->columnWidth(0), 200);
    EXPECT_FALSE(page->List()->header()->sectionsClickable());
    EXPECT_EQ(FolderEdit()->text(), QString::fromStdString(cache));
    EXPECT_TRUE(FolderEdit()->isReadOnly());
    EXPECT_EQ(MaxEdit()->text(), QStringLiteral("250"));
    // Newest first: the reverse of downloadedFiles.
    EXPECT_EQ(Names(), QStringList({"3_c.png", "2_b.png", "1_a.png"}));
    // ROLE_INDEX maps a row back to its place in the library list. Row 0, 3_c.png, is entry 2 of
    // three.
    EXPECT_EQ(Row(0)->data(0, CDownloadsPage::ROLE_INDEX).toInt(), 2);
    EXPECT_FALSE(page->IsModified());
    EXPECT_FALSE(page->GetDlgItem(1058)->isVisible()) << "Remove is hidden";

    // Downloads that complete meanwhile appear when the page is shown again.
    lib.UpdateDownloadedFiles([&](std::vector<std::string>& files, int) { files.push_back(cache + "/4_d.png"); });
    // Still three rows: the list is not re-read when the library changes, only when the page is
    // activated again.
    EXPECT_EQ(Names().size(), 3);
    page->OnSetActive();
    EXPECT_EQ(Names().front(), QStringLiteral("4_d.png"));
}

// Row 0 is 3_c.png (blue) and row 2 is 1_a.png (red). Each selection sets the library's current
// image and repaints the preview.
TEST_F(Downloads, SelectingAFilePreviewsItAndMakesItCurrent)
{
    Make();
    page->List()->setCurrentItem(Row(0));
    EXPECT_EQ(lib.GetCurrentImage(), cache + "/3_c.png");
    EXPECT_TRUE(Near(PreviewColour(), kBlue));
    EXPECT_TRUE(page->IsModified()) << "selecting marks the page modified";

    page->List()->setCurrentItem(Row(2));
    EXPECT_EQ(lib.GetCurrentImage(), cache + "/1_a.png");
    EXPECT_TRUE(Near(PreviewColour(), kRed));
}

TEST_F(Downloads, AMissingFileStillBecomesCurrentAndKeepsThePreview)
{
    Make();
    page->List()->setCurrentItem(Row(1));
    // The green picture is already previewed when the blue file is removed from disk.
    fs::remove(cache + "/3_c.png");
    page->List()->setCurrentItem(Row(0));
    // The path still becomes current, although the file cannot be read.
    EXPECT_EQ(lib.GetCurrentImage(), cache + "/3_c.png");
    // Nothing new could be loaded, so the green picture stays in the preview.
    EXPECT_TRUE(Near(PreviewColour(), kGreen));
}

// Each case rebuilds the list [1_a, 2_b, 3_c] and the page, then changes the library's list before
// the row is clicked, so the rows describe a list that no longer exists. For example, erasing the
// oldest leaves two entries: row 0 showed 3_c from old index 2, which the new list no longer has,
// yet 3_c.png is still expected. Row 2 showed 1_a, which is gone, so nothing becomes current and
// the row is greyed.
TEST_F(Downloads, TheListChangingUnderThePageNeverLoadsAnotherEntry)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> change;
        int row;              // the row the user then selects
        const char* expected; // the file that becomes current; "" for none
    } cases[] = {
        {"oldest rotated out: indexes shift", [](auto& f) { f.erase(f.begin()); }, 0, "3_c.png"},
        {"selected entry rotated out", [](auto& f) { f.erase(f.begin()); }, 2, ""},
        {"all replaced by newer downloads",
         [this](auto& f) { f = {cache + "/7_x.png", cache + "/8_y.png", cache + "/9_z.png"}; }, 0, ""},
        {"list emptied", [](auto& f) { f.clear(); }, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for every case because the previous case's change altered the list.
        lib.downloadedFiles = {cache + "/1_a.png", cache + "/2_b.png", cache + "/3_c.png"};
        // A real file at a path the replacement case lists, so the test shows the page does not
        // load it for a row that showed something else.
        Image("7_x.png", kGrey);
        // A marker value: if it is still current after the click, the click changed nothing.
        lib.SetCurrentImage("before");
        Make();
        // The download queue works on the library from its own thread.
        std::thread queue([&] { lib.UpdateDownloadedFiles([&](auto& files, int) { c.change(files); }); });
        // Joined before the click, so the change is complete when the row is selected.
        queue.join();
        page->List()->setCurrentItem(Row(c.row));
        // An empty expected string stands for no file becoming current.
        if (*c.expected) {
            EXPECT_EQ(lib.GetCurrentImage(), cache + "/" + c.expected);
        } else {
            EXPECT_EQ(lib.GetCurrentImage(), "before");
            EXPECT_TRUE(page->preview.image.IsEmpty()) << "nothing loaded";
            EXPECT_FALSE(Row(c.row)->flags() & Qt::ItemIsEnabled) << "the stale row is greyed";
        }
    }
}

// The fake chooser records the title it is shown and answers with another folder. The browse and
// the typed maximum stay on the page until OnApply writes both to the library. Files already
// downloaded keep their paths and stay in the old cache folder.
TEST_F(Downloads, ApplyWritesTheCacheFolderAndTheMaximum)
{
    Make();
    const std::string other = root + "/other";
    fs::create_directories(other);
    QString title;
    ChooserGuard guard([&](const CFolderDialog::Request& r) {
        title = r.title;
        return QUrl::fromLocalFile(QString::fromStdString(other));
    });
    MaxEdit()->setText(QStringLiteral("42"));
    page->OnBrowse();
    EXPECT_EQ(title, QStringLiteral("Select a folder where to download images"));
    EXPECT_EQ(FolderEdit()->text(), QString::fromStdString(other));
    // The browse must not refill the maximum edit from the library.
    EXPECT_EQ(MaxEdit()->text(), QStringLiteral("42")) << "the typed maximum survives the browse";
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(lib.downloadFolder.path, cache) << "nothing changes before Apply";

    EXPECT_TRUE(page->OnApply());
    EXPECT_EQ(lib.downloadFolder.path, other);
    EXPECT_EQ(lib.cacheMaxFiles, 42);
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(lib.downloadedFiles.front(), cache + "/1_a.png") << "files stay where they are";
    EXPECT_TRUE(fs::exists(cache + "/1_a.png"));
}

TEST_F(Downloads, BrowseCancelledChangesNothing)
{
    Make();
    // An empty URL is the fake chooser's way of cancelling.
    ChooserGuard guard([](const CFolderDialog::Request&) { return QUrl(); });
    page->OnBrowse();
    EXPECT_EQ(FolderEdit()->text(), QString::fromStdString(cache));
    EXPECT_FALSE(page->IsModified());
}

TEST_F(Downloads, UnappliedEditsSurviveShowingThePageAgain)
{
    Make();
    MaxEdit()->setText(QStringLiteral("7"));
    // Emitted by hand because setText alone does not emit textEdited, and the page tracks edits
    // through that signal.
    emit MaxEdit()->textEdited(QStringLiteral("7"));
    // Leaving and showing the page again must not reload the old value from the library.
    page->OnKillActive();
    page->OnSetActive();
    EXPECT_EQ(MaxEdit()->text(), QStringLiteral("7"));
    EXPECT_TRUE(page->IsModified());
}

// Only 1 to 999 is accepted, whether the value comes from the settings file untouched or is typed.
// INT_MIN, INT_MAX and a number too long for 64 bits are all refused. Each refusal raises exactly
// one message, writes nothing and brings the page forward.
TEST_F(Downloads, AMaximumOutOfRangeIsRefusedWithAMessage)
{
    struct Case {
        const char* what;
        int fromFile;
        const char* typed; // nullptr: as loaded from the settings file
        bool accepted;
    } cases[] = {
        {"file: zero", 0, nullptr, false},
        {"file: negative", -5, nullptr, false},
        {"file: 1000", 1000, nullptr, false},
        {"file: largest int", INT_MAX, nullptr, false},
        {"file: smallest int", INT_MIN, nullptr, false},
        {"typed: empty", 100, "", false},
        {"typed: 1000", 100, "1000", false},
        {"typed: beyond 64 bits", 100, "99999999999999999999999", false},
        {"lowest", 100, "1", true},
        {"highest", 100, "999", true},
    };
    // One settings file, rewritten by every case.
    const std::string settings = root + "/settings.00c";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // An edited settings file: the page sees what Load gives.
            CWallpaperLibrary writer{std::string(), clock};
            // A separate library writes the raw value, so Load gives the page exactly that number,
            // even INT_MIN.
            writer.cacheMaxFiles = c.fromFile;
            ASSERT_TRUE(writer.Save(settings));
        }
        ASSERT_TRUE(lib.Load(settings));
        // Kept to prove that a refused Apply leaves the library's value as loaded.
        const int before = lib.cacheMaxFiles;
        QTabWidget tabs;
        auto* other = new QWidget;
        tabs.addTab(other, QStringLiteral("Main panel"));
        Make();
        tabs.addTab(page.get(), QStringLiteral("Downloaded images"));
        // The page is put in a second tab while the first tab shows, so a refusal can be seen to
        // switch to it.
        tabs.setCurrentWidget(other);
        if (c.typed)
            MaxEdit()->setText(QString::fromLatin1(c.typed));
        // Records the message boxes shown during OnApply, so each refused case can expect exactly
        // one.
        MessageBoxes boxes;
        EXPECT_EQ(page->OnApply(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(boxes.texts.empty());
            // The typed text converted the same way, so "1" gives 1 and "999" gives 999.
            EXPECT_EQ(lib.cacheMaxFiles, QString::fromLatin1(c.typed).toInt());
        } else {
            EXPECT_EQ(boxes.texts.size(), 1u);
            // Keeps the next check from indexing an empty list when the count check has already
            // failed.
            const QString text = boxes.texts.empty() ? QString() : boxes.texts[0];
            EXPECT_TRUE(text.contains(QStringLiteral("between 1 and 999"))) << text.toStdString();
            EXPECT_EQ(lib.cacheMaxFiles, before) << "nothing written";
            EXPECT_EQ(tabs.currentWidget(), page.get()) << "the page with the bad value is shown";
        }
        tabs.removeTab(1);
        // Destroyed while the tab widget still exists, because deleting a child detaches it from
        // its parent. If the tab widget went out of scope first, it would delete the page that the
        // unique_ptr still owns.
        page.reset();
    }
}

TEST_F(Downloads, SaveOpensTheSaveDialogForTheSelectedFile)
{
    Make();
    // Row 1 is 2_b.png, the middle of the three.
    page->List()->setCurrentItem(Row(1));
    QString proposed;
    // Reads the proposed file name and closes the modal dialog so the test does not block.
    ModalCloser<CSaveImageDlg> closer([&](CSaveImageDlg& d) { proposed = d.fileNameEdit->text(); });
    page->saveButton.click();
    EXPECT_EQ(closer.opened, 1);
    EXPECT_EQ(proposed, QStringLiteral("2_b.png"));
}

// Two grabs are compared, with and without the frame picture. A point 6 px left of and 4 px below
// the list changes. A point 12 px beyond both the list's right and bottom edges does not, so the
// frame is drawn only close around the list.
TEST_F(Downloads, TheFramePictureLiesAroundTheList)
{
    Make();
    const QRect list = page->List()->geometry();
    const QImage with = page->grab().toImage();
    lib.frameImage.Destroy();
    const QImage without = page->grab().toImage();
    const QPoint inFrame(list.left() - 6, list.bottom() + 4);
    EXPECT_NE(with.pixel(inFrame), without.pixel(inFrame));
    const QPoint outside(list.right() + 12, list.bottom() + 12);
    EXPECT_EQ(with.pixel(outside), without.pixel(outside));
}

} // namespace
