// SPDX-License-Identifier: GPL-3.0-or-later
#include "CFolderDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// The default chooser: a folder dialog started at the initial folder when one is given.
QUrl RunFileDialog(const CFolderDialog::Request& r)
{
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    const QUrl start = r.initialFolder.isEmpty() ? QUrl() : QUrl::fromLocalFile(r.initialFolder);
    // Only local folders can hold pictures we write or read, so other schemes
    // are not offered when file-system folders are asked for.
    QStringList schemes;
    if (r.flags & CFolderDialog::BIF_RETURNONLYFSDIRS)
        schemes << QStringLiteral("file");
    return QFileDialog::getExistingDirectoryUrl(r.parent, r.title, start, options, schemes);
}

// A static made on first use holds the chooser that every DoModal calls; SetChooser replaces it
// for all dialogs.
CFolderDialog::Chooser& CurrentChooser()
{
    static CFolderDialog::Chooser chooser = RunFileDialog;
    return chooser;
}

} // namespace

CFolderDialog::Chooser CFolderDialog::SetChooser(Chooser chooser)
{
    Chooser previous = CurrentChooser();
    // An empty chooser puts the file dialog back; the previous chooser is returned so a caller can
    // restore it.
    CurrentChooser() = chooser ? std::move(chooser) : Chooser(RunFileDialog);
    return previous;
}

CFolderDialog::CFolderDialog(const QString& title, const QString& initial, QWidget* parent, unsigned flags)
    : initialFolder(initial)
{
    request_.parent = parent;
    request_.title = title;
    request_.flags = flags;
}

int CFolderDialog::DoModal()
{
    // Cleared first, so after any result other than IDOK chosenPath is empty.
    chosenPath.clear();
    request_.initialFolder = initialFolder;
    const QUrl url = CurrentChooser()(request_);
    // An empty URL means the chooser was cancelled; a URL that is not local, or not an existing
    // folder, gives NO_PATH.
    if (url.isEmpty())
        return IDCANCEL;
    if (!url.isLocalFile())
        return NO_PATH;
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return NO_PATH;
    chosenPath = QFileInfo(path).absoluteFilePath();
    return IDOK;
}
