// SPDX-License-Identifier: GPL-3.0-or-later
#include "CSaveImageDlg.h"

#include "CComboBox.h"
#include "CFolderDialog.h"
#include "CWallpaperLibrary.h"
#include "DialogBuilder.h"
#include "FileNames.h"
#include "Folders.h"
#include "Resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These ids must match the entries of dialog table 134, so that Build attaches the buttons and the
// lookups below find the lists and the edit.
constexpr int IDC_KEYWORDS = 1036;
constexpr int IDC_BROWSE = 1038;
constexpr int IDC_DESTINATION = 1039;
constexpr int IDC_FILENAME = 1040;
constexpr int IDOK_BUTTON = 1;
constexpr int IDCANCEL_BUTTON = 2;

bool AskReplace(QWidget* parent, const QString& question)
{
    // No is the default answer, so pressing Enter on the question keeps the existing file.
    return QMessageBox::question(parent, QStringLiteral("Lumora"), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

CSaveImageDlg::Confirm& CurrentConfirm()
{
    // A function-local static is initialised on first use and shared by every dialog; SetConfirm
    // replaces it.
    static CSaveImageDlg::Confirm confirm = AskReplace;
    return confirm;
}

// The one lossless form of a name: a picture named in bytes that are no
// UTF-8 is saved under those very bytes.
QString FromPath(const std::string& path) { return lumora::FileNameToQString(path); }
// This turns text back into name bytes for the file calls, for the destination and for the typed
// name alike.
std::string ToPath(const QString& path) { return lumora::QStringToFileName(path); }

} // namespace

namespace lumora {

bool IsValidFileName(const QString& name)
{
    // The check runs on the trimmed name, which is also the name OnOK saves under. A name over 255
    // bytes once encoded fails: for example, 100 three-byte characters make 300 bytes.
    const QString n = name.trimmed();
    if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String(".."))
        return false;
    if (n.contains(QLatin1Char('/')) || n.contains(QChar(0)))
        return false;
    return lumora::QStringToFileName(n).size() <= 255;
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    // Device and inode are compared, so two spellings of a path, a hard link or a symlink to the
    // same file all count as the same file. If either stat fails, for example because the target
    // does not exist yet, the answer is false.
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CopyImageFile(const std::string& source, const std::string& target, QString& reason)
{
    if (source.empty()) {
        reason = QStringLiteral("There is no current image.");
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a regular file passes, but a folder or a device given as
    // the source is refused.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = QStringLiteral("The image %1 no longer exists.").arg(FromPath(source));
        return false;
    }
    // A target that is a folder, or a link to one, is refused before any temporary file is made.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("%1 is a folder.").arg(FromPath(target));
        return false;
    }
    QFile in;
    if (!lumora::OpenFileByName(in, source, QIODevice::ReadOnly)) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Beside the target and renamed over it, by the names' bytes.
    std::string temp = target + ".XXXXXX";
    // mkostemp replaces the six X's in place. Because the temporary file sits in the target's own
    // folder, the rename below stays on one file system, and the target is either the old file or
    // the complete new one.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool ok = true;
    {
        QFile out;
        // DontCloseHandle leaves fd open after out is destroyed, so fchmod, fsync and close below
        // still act on it.
        ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        char buffer[65536];
        // The copy goes 64 KiB at a time until read returns 0; a short write counts as a failure.
        while (ok) {
            const qint64 n = in.read(buffer, sizeof buffer);
            if (n < 0) {
                reason = in.errorString();
                ok = false;
            } else if (n == 0) {
                break;
            } else if (out.write(buffer, n) != n) {
                reason = out.errorString();
                ok = false;
            }
        }
        ok = ok && out.flush();
    }
    // mkostemp creates the file readable only by its owner; fchmod gives the copy mode 0644, and
    // fsync puts the data on disk before the rename makes it visible.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close runs even after a failure, so the descriptor is always released, and a failing close
    // also fails the copy.
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    // Read and write errors have already set reason; otherwise the last errno describes the failed
    // step.
    if (reason.isEmpty())
        reason = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
}

} // namespace lumora

CSaveImageDlg::Confirm CSaveImageDlg::SetConfirm(Confirm confirm)
{
    Confirm previous = CurrentConfirm();
    // An empty hook restores the question box. The previous hook is returned so that the caller
    // can put it back.
    CurrentConfirm() = confirm ? std::move(confirm) : Confirm(AskReplace);
    return previous;
}

CSaveImageDlg::CSaveImageDlg(CWallpaperLibrary& lib, QWidget* parent)
    : QDialog(parent)
    , library(lib)
{
    // The template is used without a check, so table 134 must exist.
    const DialogTemplate* tmpl = FindDialogTemplate(134);
    const DialogBuilder builder(DialogFont());
    setWindowTitle(QString::fromLatin1(tmpl->caption));
    setFixedSize(builder.DialogSize(*tmpl));
    const auto items = builder.Build(
        *tmpl, this, {{IDOK_BUTTON, &okButton}, {IDCANCEL_BUTTON, &cancelButton}, {IDC_BROWSE, &browseButton}});
    auto item = [&items](int id) {
        const auto it = items.find(id);
        return it == items.end() ? nullptr : it->second;
    };
    keywordList = qobject_cast<CComboBox*>(item(IDC_KEYWORDS));
    destinationList = qobject_cast<CComboBox*>(item(IDC_DESTINATION));
    fileNameEdit = qobject_cast<QLineEdit*>(item(IDC_FILENAME));

    connect(&okButton, &QAbstractButton::clicked, this, &CSaveImageDlg::OnOK);
    connect(&cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(&browseButton, &QAbstractButton::clicked, this, &CSaveImageDlg::OnBrowse);
    if (keywordList)
        connect(keywordList, &QComboBox::activated, this, &CSaveImageDlg::OnKeywordChanged);
}

CSaveImageDlg::~CSaveImageDlg() = default;

int CSaveImageDlg::DoModal()
{
    // The lists are filled afresh on every DoModal, so folders added since the last showing
    // appear.
    OnInitDialog();
    return exec();
}

bool CSaveImageDlg::OnInitDialog()
{
    keywordList->clear();
    destinationList->clear();
    // Each folder's keywords, one per line, become keyword items that carry that folder's path.
    // For example, "sea\r\nbeach\n" gives "sea" and "beach", and blank lines are dropped.
    for (const CImageFolder* f = library.folders.get(); f; f = f->next.get()) {
        const QString path = FromPath(f->path);
        destinationList->AddString(path);
        const QStringList words =
            QString::fromStdString(f->keywords).split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
        // The item carries its folder's path, which is all the selection needs.
        for (const QString& w : words)
            keywordList->AddString(w, path);
    }
    // Nothing is selected at first; only a keyword match or the fallback below picks a folder.
    keywordList->setCurrentIndex(-1);
    destinationList->setCurrentIndex(-1);

    // The name is lower-cased so that the keyword match ignores case, and the edit is also filled
    // with this lower-cased name.
    fileName = FromPath(library.GetCurrentImageName()).toLower();
    // The first keyword in list order that the name contains wins: with the keywords "sea" then
    // "seal", "seal_01.jpg" matches "sea".
    for (int i = 0; i < keywordList->count(); ++i) {
        if (fileName.contains(keywordList->itemText(i).toLower())) {
            keywordList->setCurrentIndex(i);
            SelectDestination(keywordList->itemData(i).toString());
            break;
        }
    }
    // With no keyword match, the first library folder is the destination.
    if (destinationList->currentIndex() < 0 && destinationList->count() > 0)
        destinationList->setCurrentIndex(0);

    for (CSkinButton* b : {&browseButton, &okButton, &cancelButton})
        b->LoadFaces(146, 146, 0, 0, 0, 0, CSkinButton::DRAW_STRETCH, 0, 0);
    DoDataExchange(false);
    // The name is what the user most often changes; the folder is already
    // chosen from the keywords.
    if (fileNameEdit) {
        fileNameEdit->setFocus(Qt::OtherFocusReason);
        fileNameEdit->selectAll();
    }
    return true;
}

void CSaveImageDlg::DoDataExchange(bool save)
{
    if (!fileNameEdit)
        return;
    if (save)
        fileName = fileNameEdit->text();
    else
        fileNameEdit->setText(fileName);
}

bool CSaveImageDlg::SelectDestination(const QString& path)
{
    // Whole paths only, and with case: /a/pic is not /a/Pictures, so a
    // folder is never mistaken for a longer one that begins like it.
    const QString wanted = QDir::cleanPath(path);
    for (int i = 0; i < destinationList->count(); ++i) {
        if (QDir::cleanPath(destinationList->itemText(i)) == wanted) {
            destinationList->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void CSaveImageDlg::OnKeywordChanged(int index)
{
    // Only a real item moves the destination.
    if (index >= 0)
        SelectDestination(keywordList->itemData(index).toString());
}

void CSaveImageDlg::OnBrowse()
{
    CFolderDialog dlg(QStringLiteral("Select a folder where to archive images"), QString(), this);
    // A cancelled folder dialog leaves both lists as they were.
    if (dlg.DoModal() != CFolderDialog::IDOK)
        return;
    if (SelectDestination(dlg.chosenPath))
        return;
    // A folder not yet listed is added to this list and selected, and it joins the library only
    // when OnOK succeeds. The keyword selection is cleared because it no longer names the
    // destination.
    destinationList->setCurrentIndex(destinationList->AddString(dlg.chosenPath));
    keywordList->setCurrentIndex(-1);
}

void CSaveImageDlg::Message(const QString& text, bool warning)
{
    if (warning)
        QMessageBox::warning(this, QStringLiteral("Lumora"), text);
    else
        QMessageBox::information(this, QStringLiteral("Lumora"), text);
}

void CSaveImageDlg::OnOK()
{
    // The edit is read first so that the checks below see what was typed.
    DoDataExchange(true);
    if (destinationList->currentIndex() < 0) {
        Message(QStringLiteral("Please select a valid folder path!"));
        return;
    }
    // The destination is the list's text, so a browsed folder is handled the same way as a library
    // folder.
    const QString destination = destinationList->currentText();
    if (!lumora::IsValidFileName(fileName)) {
        Message(QStringLiteral("Please type a valid filename!"));
        fileNameEdit->setFocus();
        return;
    }
    const QString name = fileName.trimmed();
    const std::string source = library.GetCurrentImage();
    const std::string target = lumora::JoinPath(ToPath(destination), ToPath(name));

    // Saving an image where it already is: the copy would only empty it.
    if (!lumora::IsSameFile(source, target)) {
        struct stat existing {}, followed {};
        // isFolder uses stat, which follows links, while the existence test uses lstat. So a
        // dangling link, or a link to a file, still triggers the question, whereas a folder skips
        // it and CopyImageFile then refuses it.
        const bool isFolder = ::stat(target.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
        // With no current image, the question is skipped and CopyImageFile reports why.
        if (::lstat(target.c_str(), &existing) == 0 && !isFolder && !source.empty()
            && !CurrentConfirm()(this, QStringLiteral("A file named \"%1\" already exists in %2.\n"
                                                      "Do you want to replace it?")
                                           .arg(name, destination))) {
            // Answering No keeps the dialog open with the focus on the name, so another name can
            // be typed.
            fileNameEdit->setFocus();
            return;
        }
        QString reason;
        // A failed copy shows a warning and keeps the dialog open.
        if (!lumora::CopyImageFile(source, target, reason)) {
            Message(QStringLiteral("The image could not be saved as %1.\n\n%2").arg(FromPath(target), reason),
                    true);
            return;
        }
    }
    // A folder that has received an image becomes an image source.
    library.FindOrAddFolder(ToPath(destination));
    // This is also reached when the source and target are the same file, which counts as saved
    // without any copy.
    accept();
}

void CSaveImageDlg::keyPressEvent(QKeyEvent* e)
{
    // OK is the default button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        // Enter runs the same checks as the OK button; other keys, and Return with a modifier, go
        // on to QDialog.
        OnOK();
        return;
    }
    QDialog::keyPressEvent(e);
}
