// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CSkinButton.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class CComboBox;
class CWallpaperLibrary;
class QLineEdit;

// "Save the image" (dialog 134): copies the library's current image into a
// folder the user picks. It proposes the folder whose keyword (set on the
// "My local images" page) occurs in the image's file name.
class CSaveImageDlg : public QDialog {
    Q_OBJECT
public:
    // Asked before a different file of the same name is replaced; true
    // replaces it. Replaceable so that tests answer without a modal box.
    using Confirm = std::function<bool(QWidget* parent, const QString& question)>;
    // An empty function puts the real question box back. Returns the previous one.
    static Confirm SetConfirm(Confirm confirm);

    explicit CSaveImageDlg(CWallpaperLibrary& library, QWidget* parent = nullptr);
    ~CSaveImageDlg() override;

    // Fills the dialog and runs it modally; the result is QDialog's.
    int DoModal();

    // The steps of the dialog, callable by tests without a modal loop.
    bool OnInitDialog();
    void OnOK();
    void OnBrowse();
    void OnKeywordChanged(int index);

    CWallpaperLibrary& library;
    CSkinButton okButton;
    CSkinButton cancelButton;
    CSkinButton browseButton;
    CComboBox* keywordList = nullptr;     // 1036
    CComboBox* destinationList = nullptr; // 1039
    QLineEdit* fileNameEdit = nullptr;    // 1040
    QString fileName;

protected:
    void DoDataExchange(bool save);
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Message(const QString& text, bool warning = false);
    bool SelectDestination(const QString& path);
};

namespace lumora {

// Copies `source` to `target` through a temporary file beside the target, so
// a failed copy leaves any earlier file of that name as it was. On failure
// `reason` says why, for the user.
bool CopyImageFile(const std::string& source, const std::string& target, QString& reason);

// True when both names lead to the same file on disk.
bool IsSameFile(const std::string& a, const std::string& b);

// Whether the user's text can be one file name in a folder: not empty after
// trimming, no '/', no NUL, not "." or "..", at most 255 bytes.
bool IsValidFileName(const QString& name);

} // namespace lumora
