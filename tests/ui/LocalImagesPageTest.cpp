// SPDX-License-Identifier: GPL-3.0-or-later
#include "CFolderDialog.h"
#include "CImageFolder.h"
#include "CLocalImagesPage.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "FolderSchemes.h"
#include "OwnSettings.h"
#include "TempXdg.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

using lumora::test::MessageBoxCatcher;
using lumora::test::TypeInto;

// Puts the real chooser back whatever the test did.
struct ChooserGuard {
    // Holds the chooser that was installed before this guard.
    CFolderDialog::Chooser previous;
    explicit ChooserGuard(CFolderDialog::Chooser c) : previous(CFolderDialog::SetChooser(std::move(c))) {}
    // Restores the chooser at scope end, failures included.
    ~ChooserGuard() { CFolderDialog::SetChooser(previous); }
};

class LocalImagesPage : public ::testing::Test {
protected:
    // Folders given front to back, as the library holds them.
    void Fill(std::initializer_list<std::pair<const char*, bool>> folders)
    {
        library.ClearFolders();
        // Added last to first: each folder goes ahead of those already added, so the chain ends
        // front to back as listed.
        for (auto it = std::rbegin(folders); it != std::rend(folders); ++it)
            library.AddFolder(std::make_unique<CImageFolder>(it->first, it->second));
    }
    // Unlike the other page tests, the page is built but never shown.
    void Make()
    {
        page = std::make_unique<CLocalImagesPage>(library);
        page->Create();
        page->resize(page->minimumSize());
    }
    // The page's own records in list order, which may differ from the library's chain.
    std::vector<std::string> ListPaths() const
    {
        std::vector<std::string> paths;
        for (const CImageFolder* r : page->Records())
            paths.push_back(r->path);
        return paths;
    }
    std::vector<std::pair<std::string, bool>> LibraryFolders() const
    {
        std::vector<std::pair<std::string, bool>> out;
        // Walks the singly linked chain from library.folders through each next pointer.
        for (const CImageFolder* f = library.folders.get(); f; f = f->next.get())
            out.emplace_back(f->path, f->enabled);
        return out;
    }
    void Select(int row) { page->FolderList()->setCurrentRow(row); }

    lumora::ManualClock clock;
    CWallpaperLibrary library{std::string(), clock};
    std::unique_ptr<CLocalImagesPage> page;
};

TEST_F(LocalImagesPage, ListIsSortedByPathAndApplyLeavesTheLibraryInReverse)
{
    // The library holds b, a, C.
    Fill({{"/pics/b", false}, {"/pics/a", true}, {"/pics/C", true}});
    Make();
    // The list reads a, b, C, so the sort ignores case; plain byte order would put C first.
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{"/pics/a", "/pics/b", "/pics/C"}));
    QListWidget* list = page->FolderList();
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(page->caption.GetText(), QStringLiteral("Mark a folder to select it as image source"));
    EXPECT_FALSE(page->KeywordsBox()->isEnabled());

    list->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(page->IsModified()) << "a tick change can be applied";
    // Apply writes the list back reversed: C, b, a, with each tick carried over.
    EXPECT_TRUE(page->OnApply());
    EXPECT_EQ(LibraryFolders(), (std::vector<std::pair<std::string, bool>>{
                                    {"/pics/C", false}, {"/pics/b", false}, {"/pics/a", true}}));
    // The rebuilt chain starts with no walk position.
    EXPECT_EQ(library.walkPosition, nullptr);
}

TEST_F(LocalImagesPage, KeywordsTypedOnTwoLinesAreStoredWithCrLf)
{
    // The list sorts these to cars, flowers, so row 1 is flowers.
    Fill({{"/pics/flowers", true}, {"/pics/cars", true}});
    Make();
    Select(1); // /pics/flowers
    ASSERT_TRUE(page->KeywordsBox()->isEnabled());
    // The newline typed in the box reaches the record as CR LF at once, before any Apply.
    TypeInto(page->KeywordsBox(), QStringLiteral("flowers\nroses"));
    EXPECT_EQ(page->Records()[1]->keywords, "flowers\r\nroses");
    EXPECT_TRUE(page->OnApply());
    // After Apply the chain is the list reversed, so flowers comes first.
    EXPECT_EQ(library.folders->path, "/pics/flowers");
    EXPECT_EQ(library.folders->keywords, "flowers\r\nroses");

    // Back to the line: the box shows the two lines again.
    Select(0);
    EXPECT_TRUE(page->KeywordsBox()->toPlainText().isEmpty());
    Select(1);
    // CR LF is turned back into a plain newline for the box.
    EXPECT_EQ(page->KeywordsBox()->toPlainText(), QStringLiteral("flowers\nroses"));
}

TEST_F(LocalImagesPage, AddFolderGoesThroughTheChooser)
{
    // Each case refills the library with one unticked folder, "already".
    const std::string root = lumora::test::MakeTempFolder("folders");
    const std::string fresh = root + "/Holidays";
    std::filesystem::create_directories(fresh);
    std::filesystem::create_directories(root + "/already");
    struct Case {
        const char* name;
        QUrl answer;
        std::vector<std::string> lines;
        bool modified;
    } cases[] = {
        {"cancelled", QUrl(), {root + "/already"}, false},
        {"no file-system path", QUrl(QStringLiteral("smb://server/share")), {root + "/already"}, false},
        {"new folder", QUrl::fromLocalFile(QString::fromStdString(fresh)), {root + "/already", fresh}, true},
        {"folder already listed", QUrl::fromLocalFile(QString::fromStdString(root + "/already")),
         {root + "/already"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill({{(root + "/already").c_str(), false}});
        Make();
        CFolderDialog::Request seen;
        ChooserGuard guard([&](const CFolderDialog::Request& r) {
            seen = r;
            return c.answer;
        });
        // The request's title is checked in every case, cancel included.
        page->addFolderButton.click();
        EXPECT_EQ(seen.title, QStringLiteral("Select a folder where to archive images"));
        EXPECT_EQ(ListPaths(), c.lines);
        EXPECT_EQ(page->IsModified(), c.modified);
        if (c.modified) {
            // The chosen folder is ticked and selected, ready for its keywords.
            QListWidgetItem* current = page->FolderList()->currentItem();
            ASSERT_NE(current, nullptr);
            EXPECT_EQ(current->text(), c.answer.toLocalFile());
            EXPECT_EQ(current->checkState(), Qt::Checked);
            EXPECT_TRUE(page->KeywordsBox()->isEnabled());
        }
    }
}

TEST_F(LocalImagesPage, DelFolderNeedsASelectionAndLeavesNoRecordToType)
{
    // Two folders, neither one selected.
    Fill({{"/pics/a", true}, {"/pics/b", true}});
    Make();
    {
        // Without a selection, Delete only warns and removes nothing.
        MessageBoxCatcher boxes;
        page->delFolderButton.click();
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Warning: select a list item")});
    }
    EXPECT_EQ(ListPaths().size(), 2u);

    Select(0);
    TypeInto(page->KeywordsBox(), QStringLiteral("old"));
    page->delFolderButton.click();
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{"/pics/b"}));
    // Deleting the selected row disables the keywords box.
    EXPECT_FALSE(page->KeywordsBox()->isEnabled());
    page->KeywordsBox()->setPlainText(QStringLiteral("typed after the delete"));
    // Text put into the disabled box reaches no record, so the keywords of /pics/b, now row 0,
    // stay empty.
    EXPECT_EQ(page->Records()[0]->keywords, "") << "no record changes";
    EXPECT_TRUE(page->IsModified()) << "the delete can be applied";
    page->OnApply();
    EXPECT_EQ(LibraryFolders(), (std::vector<std::pair<std::string, bool>>{{"/pics/b", true}}));
}

// "Save the image" adds a folder to the library while the page is open. The
// page's Apply keeps it instead of silently dropping it, and the page shows
// it when it becomes active again.
TEST_F(LocalImagesPage, KeepsAFolderAddedElsewhere)
{
    // Row 1, /pics/gone, is deleted on the page, then a folder is added to the library directly
    // while the page is open.
    Fill({{"/pics/a", true}, {"/pics/gone", true}});
    Make();
    Select(1);
    page->delFolderButton.click();
    library.FindOrAddFolder("/pics/saved-here").SetKeywords("boats");

    page->OnSetActive();
    // Activating the page shows the new folder but keeps the deletion: /pics/gone does not return.
    EXPECT_EQ(ListPaths(), (std::vector<std::string>{"/pics/a", "/pics/saved-here"}));
    EXPECT_TRUE(page->OnApply());
    // The added folder keeps its keywords, and the sorted list, reversed, puts it in front.
    EXPECT_EQ(LibraryFolders(), (std::vector<std::pair<std::string, bool>>{
                                    {"/pics/saved-here", true}, {"/pics/a", true}}));
    EXPECT_EQ(library.folders->keywords, "boats");

    // Added after an Apply too, and applied without visiting the page.
    library.FindOrAddFolder("/pics/later");
    EXPECT_TRUE(page->OnApply());
    // Three folders mean /pics/later was kept, although the page was never activated after it was
    // added.
    EXPECT_EQ(LibraryFolders().size(), 3u);
    EXPECT_EQ(LibraryFolders().front().first, "/pics/saved-here");
}

} // namespace

namespace {

TEST_F(LocalImagesPage, ColourSchemeOfTheSelectedFolderIsStoredOnApply)
{
    // Removed first, so each folder starts from the default scheme, Both, and the "nothing
    // written" check means something.
    QFile::remove(lumora::OwnSettingsPath());
    Fill({{"/pics/day", true}, {"/pics/night", true}});
    Make();
    QComboBox* box = page->SchemeBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled()) << "no folder selected";
    EXPECT_EQ(box->itemText(0), QStringLiteral("Dark and light"));
    EXPECT_EQ(box->itemText(1), QStringLiteral("Dark mode"));
    EXPECT_EQ(box->itemText(2), QStringLiteral("Light mode"));

    // With no folder marked, Apply writes no settings file at all.
    page->OnApply();
    EXPECT_FALSE(QFile::exists(lumora::OwnSettingsPath())) << "nothing marked, nothing written";

    // Row 1 is /pics/night and row 0 is /pics/day.
    Select(1);
    ASSERT_TRUE(box->isEnabled());
    EXPECT_EQ(box->currentIndex(), 0);
    box->setCurrentIndex(1);
    // Emitted by hand because setCurrentIndex does not emit activated, and the page records a
    // choice through that signal.
    emit box->activated(1);
    Select(0);
    box->setCurrentIndex(2);
    emit box->activated(2);
    EXPECT_TRUE(page->IsModified());
    // The mark stays on the page until Apply.
    EXPECT_EQ(lumora::ReadFolderScheme("/pics/night"), lumora::FolderScheme::Both) << "only on Apply";
    page->OnApply();
    EXPECT_EQ(lumora::ReadFolderScheme("/pics/night"), lumora::FolderScheme::Dark);
    EXPECT_EQ(lumora::ReadFolderScheme("/pics/day"), lumora::FolderScheme::Light);

    // A new page shows the marks, line by line.
    page.reset();
    Make();
    // A new page reads the stored marks for each row.
    EXPECT_EQ(page->SchemeOfRow(0), int(lumora::FolderScheme::Light));
    EXPECT_EQ(page->SchemeOfRow(1), int(lumora::FolderScheme::Dark));
    Select(1);
    EXPECT_EQ(page->SchemeBox()->currentIndex(), 1);
    // Deleting the selected row leaves nothing to mark, so the scheme box is disabled.
    page->OnDelFolder();
    EXPECT_FALSE(page->SchemeBox()->isEnabled());
    // Removed so later tests start without these marks.
    QFile::remove(lumora::OwnSettingsPath());
}

} // namespace
