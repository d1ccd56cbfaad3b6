// SPDX-License-Identifier: GPL-3.0-or-later
#include "CFolderDialog.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Puts the real chooser back whatever the test did.
struct ChooserGuard {
    // Holds the chooser that was installed before this guard.
    CFolderDialog::Chooser previous;
    explicit ChooserGuard(CFolderDialog::Chooser c) : previous(CFolderDialog::SetChooser(std::move(c))) {}
    // Runs at scope end even when an expectation fails, so the fake never outlives its case.
    ~ChooserGuard() { CFolderDialog::SetChooser(previous); }
};

} // namespace

// The fake chooser gives one answer per case. An empty URL counts as cancel. An existing local
// folder gives IDOK and its path. A non-local URL, a plain file and a missing folder each give
// NO_PATH, with chosenPath left empty.
TEST(FolderDialog, ResultsFollowTheChoice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.path();
    // A file inside the temporary folder: a local path that exists but is not a folder.
    const QString file = dir.filePath(QStringLiteral("not-a-folder.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        QUrl answer;
        int expected;
        QString path;
    } cases[] = {
        {QUrl(), CFolderDialog::IDCANCEL, {}},
        {QUrl::fromLocalFile(existing), CFolderDialog::IDOK, existing},
        {QUrl(QStringLiteral("smb://server/share")), CFolderDialog::NO_PATH, {}},
        {QUrl::fromLocalFile(file), CFolderDialog::NO_PATH, {}},
        {QUrl::fromLocalFile(existing + QStringLiteral("/gone")), CFolderDialog::NO_PATH, {}},
    };
    for (const Case& c : cases) {
        // Made inside the loop, so each case's fake is removed before the next one is installed.
        ChooserGuard guard([&](const CFolderDialog::Request&) { return c.answer; });
        CFolderDialog dlg(QStringLiteral("Select a folder where to archive images"));
        EXPECT_EQ(dlg.DoModal(), c.expected) << c.answer.toString().toStdString();
        EXPECT_EQ(dlg.chosenPath, c.path);
    }
}

// The request carries the constructor's title, initial folder and flags unchanged, 0x51 included.
TEST(FolderDialog, HandsTitleFlagsAndInitialFolderToTheChooser)
{
    CFolderDialog::Request seen;
    ChooserGuard guard([&](const CFolderDialog::Request& r) {
        seen = r;
        return QUrl();
    });
    CFolderDialog dlg(QStringLiteral("Select a folder where to download images"), QStringLiteral("/tmp"), nullptr,
                      0x51);
    EXPECT_EQ(dlg.DoModal(), CFolderDialog::IDCANCEL);
    EXPECT_EQ(seen.title, QStringLiteral("Select a folder where to download images"));
    EXPECT_EQ(seen.initialFolder, QStringLiteral("/tmp"));
    EXPECT_EQ(seen.flags, 0x51u);

    // Set after construction, as the pages do when they propose a folder.
    dlg.initialFolder = QStringLiteral("/var");
    dlg.DoModal();
    // The initial folder is read at each DoModal call, not captured when the dialog is built.
    EXPECT_EQ(seen.initialFolder, QStringLiteral("/var"));
}
