// SPDX-License-Identifier: GPL-3.0-or-later
#include "CComboBox.h"
#include "CFolderDialog.h"
#include "CSaveImageDlg.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "ModalHelpers.h"
#include "TempXdg.h"
#include "TestFiles.h"

#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// keywords uses CR LF between words, the form passed to SetKeywords.
struct FolderSpec {
    std::string name;     // under the test root
    std::string keywords; // CR LF separated
};

// Installs a folder chooser for its lifetime and puts the previous one back on destruction, so a
// test's lambda does not stay installed for later tests.
struct ChooserGuard {
    CFolderDialog::Chooser previous;
    explicit ChooserGuard(CFolderDialog::Chooser c) : previous(CFolderDialog::SetChooser(std::move(c))) {}
    ~ChooserGuard() { CFolderDialog::SetChooser(previous); }
};

// Same pattern for the overwrite question. The installed lambda returns whether the existing file
// is replaced.
struct ConfirmGuard {
    CSaveImageDlg::Confirm previous;
    explicit ConfirmGuard(CSaveImageDlg::Confirm c) : previous(CSaveImageDlg::SetConfirm(std::move(c))) {}
    ~ConfirmGuard() { CSaveImageDlg::SetConfirm(previous); }
};

// Reads the whole file as raw bytes, so contents compare exactly against the strings written.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Walks the library's linked folder list through next and returns the paths in list order.
std::vector<std::string> FolderPaths(const CWallpaperLibrary& lib)
{
    std::vector<std::string> out;
    for (const CImageFolder* f = lib.folders.get(); f; f = f->next.get())
        out.push_back(f->path);
    return out;
}

class SaveImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = lumora::test::MakeTempFolder("save");
        cache = root + "/cache";
        fs::create_directories(cache);
    }

    // Folders are listed in the library in the order given.
    void SetFolders(const std::vector<FolderSpec>& specs, bool create = true)
    {
        lib.ClearFolders();
        // Added in reverse so that, through AddFolder, the library ends up listing them in the
        // given order.
        for (auto it = specs.rbegin(); it != specs.rend(); ++it) {
            auto f = std::make_unique<CImageFolder>(root + "/" + it->name);
            f->SetKeywords(it->keywords);
            // With create false only the path exists. This is enough for tests that never copy a
            // file.
            if (create)
                fs::create_directories(f->path);
            lib.AddFolder(std::move(f));
        }
    }

    std::string MakeImage(const std::string& name, const std::string& bytes = "image bytes")
    {
        const std::string path = cache + "/" + name;
        lumora::test::WriteFile(path, bytes);
        // The file is written in the cache folder and becomes the library's current image, the one
        // the dialog saves.
        lib.SetCurrentImage(path);
        return path;
    }

    std::unique_ptr<CSaveImageDlg> Open()
    {
        // OnInitDialog fills the lists and proposes the name before show. Using show rather than
        // exec lets a test see OnOK's close as isVisible turning false.
        auto dlg = std::make_unique<CSaveImageDlg>(lib);
        dlg->OnInitDialog();
        dlg->show(); // not modal: OnOK's close shows as the dialog going away
        return dlg;
    }

    // No selection maps to an empty string, so cases can compare against "" directly.
    static QString Selected(const CComboBox* c) { return c->currentIndex() < 0 ? QString() : c->currentText(); }
    QString Path(const std::string& name) const { return QString::fromStdString(root + "/" + name); }

    lumora::ManualClock clock{1000, 1700000000};
    CWallpaperLibrary lib{std::string(), clock};
    std::string root, cache;
};

TEST_F(SaveImage, ProposesTheFolderOfTheFirstKeywordInTheName)
{
    // Keywords are found as substrings of the lower-cased name: "dog" matches, "dogs" does not.
    // With two matches, "dog" wins over "my" by sort order. With no match, the first folder in
    // sort order is proposed, e.g. "attic" or "birds".
    struct Case {
        const char* what;
        std::vector<FolderSpec> folders;
        const char* keyword;     // "" for no selection
        const char* destination; // under root, "" for none
    } cases[] = {
        {"one match", {{"cats", "cat\r\nkitten"}, {"dogs", "dog"}}, "dog", "dogs"},
        {"keyword in capitals", {{"cats", "cat"}, {"dogs", "DOG"}}, "DOG", "dogs"},
        {"empty pieces skipped", {{"cats", "\r\n\r\ncat\n"}, {"dogs", "\r\ndog\r\n\r\n"}}, "dog", "dogs"},
        {"two matches: the first in sort order", {{"mine", "my"}, {"dogs", "dog"}}, "dog", "dogs"},
        {"longer keyword does not occur", {{"zoo", "dogs"}, {"birds", "bird"}}, "", "birds"},
        {"no keywords at all", {{"zoo", ""}, {"attic", ""}}, "", "attic"},
        {"no folders", {}, "", ""},
    };
    // The proposed name is the image's name in lower case: "12_My_Dog.JPG" becomes
    // "12_my_dog.jpg".
    MakeImage("12_My_Dog.JPG");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders are not created, since the dialog only lists their paths here.
        SetFolders(c.folders, false);
        auto dlg = Open();
        EXPECT_EQ(dlg->fileNameEdit->text(), QStringLiteral("12_my_dog.jpg"));
        EXPECT_EQ(Selected(dlg->keywordList), QString::fromLatin1(c.keyword));
        EXPECT_EQ(Selected(dlg->destinationList), *c.destination ? Path(c.destination) : QString());
        // Every folder is listed, whether or not it has keywords.
        EXPECT_EQ(dlg->destinationList->count(), int(c.folders.size()));
    }
}

TEST_F(SaveImage, ListsAreSortedAndAKeywordSelectsItsFolder)
{
    SetFolders({{"Zoo", "zebra\r\nAnt"}, {"attic", "box"}, {"Birds", "crow"}}, false);
    MakeImage("x.png");
    auto dlg = Open();
    QStringList keywords, folders;
    for (int i = 0; i < dlg->keywordList->count(); ++i)
        keywords << dlg->keywordList->itemText(i);
    for (int i = 0; i < dlg->destinationList->count(); ++i)
        folders << dlg->destinationList->itemText(i);
    // Sorting ignores case: "Ant" comes before "box", and "attic" before "Birds" and "Zoo".
    EXPECT_EQ(keywords, QStringList({"Ant", "box", "crow", "zebra"}));
    EXPECT_EQ(folders, QStringList({Path("attic"), Path("Birds"), Path("Zoo")}));

    dlg->keywordList->setCurrentIndex(3); // zebra
    // The handler is called directly with index 3 and selects the folder whose keywords hold
    // "zebra".
    dlg->OnKeywordChanged(3);
    EXPECT_EQ(Selected(dlg->destinationList), Path("Zoo"));
}

TEST_F(SaveImage, BrowseSelectsAListedFolderOrAddsTheChosenOne)
{
    // "pic" is a prefix of "pics" and "pictures" but is not listed. It is added as a third entry,
    // and the keyword selection is dropped. A listed folder is selected and keeps the keyword.
    // Cancel keeps the proposed "pictures".
    struct Case {
        const char* what;
        const char* chosen; // under root; "" cancels
        const char* destination;
        bool keywordKept;
        int count;
    } cases[] = {
        {"listed folder", "pics", "pics", true, 2},
        {"beginning of a longer listed path", "pic", "pic", false, 3},
        {"new folder", "elsewhere", "elsewhere", false, 3},
        {"cancelled", "", "pictures", true, 2},
    };
    fs::create_directories(root + "/pic");
    fs::create_directories(root + "/elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFolders({{"pictures", "dog"}, {"pics", "cat"}});
        MakeImage("dog.jpg");
        QString title;
        // The chooser records the dialog's title and returns the chosen folder, or an empty URL to
        // act as cancel.
        ChooserGuard guard([&](const CFolderDialog::Request& r) {
            title = r.title;
            return *c.chosen ? QUrl::fromLocalFile(Path(c.chosen)) : QUrl();
        });
        auto dlg = Open();
        // "dog" is the keyword of "pictures", so that folder is proposed before browsing.
        ASSERT_EQ(Selected(dlg->keywordList), QStringLiteral("dog"));
        dlg->OnBrowse();
        EXPECT_EQ(title, QStringLiteral("Select a folder where to archive images"));
        EXPECT_EQ(Selected(dlg->destinationList), Path(c.destination));
        EXPECT_EQ(dlg->keywordList->currentIndex() >= 0, c.keywordKept);
        EXPECT_EQ(dlg->destinationList->count(), c.count);
    }
}

TEST_F(SaveImage, NoFolderUntilOneIsChosen)
{
    SetFolders({});
    const std::string image = MakeImage("Sunset.JPG", "sunset");
    auto dlg = Open();
    // MessageBoxes answers the warning, so OnOK returns and the dialog stays open.
    MessageBoxes boxes;
    dlg->OnOK();
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Please select a valid folder path!"));

    fs::create_directories(root + "/archive");
    ChooserGuard guard([&](const CFolderDialog::Request&) { return QUrl::fromLocalFile(Path("archive")); });
    dlg->OnBrowse();
    dlg->OnOK();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The copy keeps the lower-cased proposed name, sunset.jpg, and the same bytes.
    EXPECT_EQ(ReadAll(root + "/archive/sunset.jpg"), "sunset");
    EXPECT_EQ(ReadAll(image), "sunset") << "the source stays";
    EXPECT_EQ(lib.GetCurrentImage(), image);
    // A folder picked by browsing joins the library, here as its only folder, and is enabled.
    ASSERT_EQ(FolderPaths(lib), std::vector<std::string>{root + "/archive"});
    EXPECT_TRUE(lib.folders->enabled) << "the folder becomes an image source";
}

TEST_F(SaveImage, SavesUnderTheTypedNameIntoAListedFolder)
{
    SetFolders({{"dogs", "dog"}});
    MakeImage("12_My_Dog.JPG", "woof");
    auto dlg = Open();
    // Spaces around the typed name are trimmed and its case is kept, so the file is Rex.jpg.
    dlg->fileNameEdit->setText(QStringLiteral("  Rex.jpg "));
    dlg->OnOK();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(ReadAll(root + "/dogs/Rex.jpg"), "woof");
    EXPECT_EQ(FolderPaths(lib).size(), 1u) << "a listed folder is not added twice";
}

TEST_F(SaveImage, InvalidFileNamesAreRefused)
{
    SetFolders({{"dogs", "dog"}});
    MakeImage("dog.jpg");
    // Refused names: empty, blank, with a slash, "." and "..", " .. " (which trims to ".."), and a
    // name 256 characters long.
    for (const QString& name : {QString(), QStringLiteral("   "), QStringLiteral("a/b.jpg"), QStringLiteral("/etc"),
                                QStringLiteral("."), QStringLiteral(".."), QStringLiteral(" .. "),
                                QString(256, QLatin1Char('x'))}) {
        SCOPED_TRACE(name.toStdString());
        // Each name gets a fresh dialog and its own box watcher, so each refusal shows exactly one
        // message.
        auto dlg = Open();
        dlg->fileNameEdit->setText(name);
        MessageBoxes boxes;
        dlg->OnOK();
        EXPECT_TRUE(dlg->isVisible());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], QStringLiteral("Please type a valid filename!"));
    }
    EXPECT_TRUE(fs::is_empty(root + "/dogs"));
}

TEST_F(SaveImage, AFailedCopyIsReportedAndTheDialogStaysOpen)
{
    std::string deep = "dogs";
    // "dogs" plus 25 segments of a slash and 200 d's gives 4 + 25 × 201 = 5029 characters.
    while (deep.size() < 5000)
        deep += "/" + std::string(200, 'd');
    struct Case {
        const char* what;
        // arrange runs after the dialog is set up, so each failure first shows at OK.
        std::function<void()> arrange;
        const char* reasonPart;
        std::string destination = "dogs";
    } cases[] = {
        {"no current image", [&] { lib.SetCurrentImage(""); }, "no current image"},
        {"image gone", [&] { fs::remove(cache + "/dog.jpg"); }, "no longer exists"},
        {"folder gone", [&] { fs::remove_all(root + "/dogs"); }, "No such file"},
        {"a folder of that name", [&] { fs::create_directories(root + "/dogs/dog.jpg"); }, "is a folder"},
        {"path longer than the system takes", [] {}, "too long", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFolders({{"dogs", "dog"}});
        MakeImage("dog.jpg");
        // Only "other" stays in the library, so a failed save must leave the folder list as it is,
        // as checked below.
        lib.ClearFolders(); // the destination is listed, but not yet a folder of the library
        lib.AddFolder(std::make_unique<CImageFolder>(root + "/other"));
        auto dlg = std::make_unique<CSaveImageDlg>(lib);
        dlg->OnInitDialog();
        // The destination is added to the list and selected by hand, because the library no longer
        // holds it.
        dlg->destinationList->setCurrentIndex(dlg->destinationList->AddString(Path(c.destination)));
        dlg->show();
        c.arrange();
        MessageBoxes boxes;
        dlg->OnOK();
        EXPECT_TRUE(dlg->isVisible());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("The image could not be saved"))) << boxes.texts[0].toStdString();
        EXPECT_TRUE(boxes.texts[0].contains(QLatin1String(c.reasonPart))) << boxes.texts[0].toStdString();
        EXPECT_EQ(FolderPaths(lib), std::vector<std::string>{root + "/other"});
        // Removed each round, so the next case starts with neither the folder nor the folder named
        // dog.jpg.
        fs::remove_all(root + "/dogs");
    }
}

TEST_F(SaveImage, AnotherFileOfTheSameNameIsReplacedOnlyWhenTheUserSaysSo)
{
    SetFolders({{"dogs", "dog"}});
    MakeImage("dog.jpg", "new picture");
    const std::string target = root + "/dogs/dog.jpg";
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        // The old file is rewritten each round, so both answers start from the same existing
        // target.
        lumora::test::WriteFile(target, "old picture");
        QString asked;
        ConfirmGuard guard([&](QWidget*, const QString& q) {
            asked = q;
            return replace;
        });
        auto dlg = Open();
        dlg->OnOK();
        EXPECT_TRUE(asked.contains(QStringLiteral("\"dog.jpg\""))) << asked.toStdString();
        // Refusing keeps the dialog open and the old bytes. Accepting closes the dialog and
        // replaces the file.
        EXPECT_EQ(dlg->isVisible(), !replace);
        EXPECT_EQ(ReadAll(target), replace ? "new picture" : "old picture");
    }
}

TEST_F(SaveImage, SavingAnImageOntoItselfKeepsIt)
{
    // A folder named "cache" is the cache itself, so the proposed destination is the image's own
    // folder.
    SetFolders({{"cache", "dog"}}, false);
    const std::string image = MakeImage("dog.jpg", "the only copy");
    bool asked = false;
    // The guard records whether any question was asked. Saving a file onto its own path asks
    // nothing and leaves its bytes alone.
    ConfirmGuard guard([&](QWidget*, const QString&) { return asked = true; });
    auto dlg = Open();
    ASSERT_EQ(Selected(dlg->destinationList), QString::fromStdString(cache));
    dlg->OnOK();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(ReadAll(image), "the only copy");
}

TEST_F(SaveImage, CancelCopiesNothing)
{
    SetFolders({{"dogs", "dog"}});
    MakeImage("dog.jpg");
    auto dlg = Open();
    dlg->cancelButton.click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(fs::is_empty(root + "/dogs"));
}

TEST_F(SaveImage, RunsModallyFromDoModal)
{
    SetFolders({{"dogs", "dog"}});
    MakeImage("12_My_Dog.JPG");
    CSaveImageDlg dlg(lib);
    // The checks run while DoModal's dialog is open. The closer then rejects it, which is the
    // result DoModal returns.
    ModalCloser<CSaveImageDlg> closer([](CSaveImageDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Save the image"));
        // The name is ready to be typed over; the proposed folder stays.
        EXPECT_EQ(d.focusWidget(), d.fileNameEdit);
        EXPECT_EQ(d.fileNameEdit->selectedText(), QStringLiteral("12_my_dog.jpg"));
    });
    EXPECT_EQ(dlg.DoModal(), QDialog::Rejected);
    EXPECT_EQ(closer.opened, 1);
}

} // namespace
