// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// The modal folder chooser of the pages and dialogs: construct, DoModal, read
// chosenPath when it returned 1. The chooser itself is a replaceable function
// so that tests never open a real modal dialog.
class CFolderDialog {
public:
    // Option flags of the callers; 0x51 asks for file-system folders only.
    enum : unsigned {
        BIF_RETURNONLYFSDIRS = 0x0001,
        BIF_STATUSTEXT = 0x0004,
        BIF_EDITBOX = 0x0010,
        BIF_NEWDIALOGSTYLE = 0x0040,
    };
    enum { IDOK = 1, IDCANCEL = 2, NO_PATH = -1 };

    struct Request {
        QWidget* parent = nullptr;
        QString title;
        QString initialFolder; // empty: the chooser's default
        unsigned flags = 0;
    };
    // Returns the chosen folder as a URL; an empty URL means cancelled, a URL
    // that is no local folder means a choice without a file-system path.
    using Chooser = std::function<QUrl(const Request&)>;

    // Replaces the chooser for the whole program; an empty function puts the
    // real one (QFileDialog) back. Returns the previous one.
    static Chooser SetChooser(Chooser chooser);

    // `title` is copied, unlike the shell's browse record, so the caller's
    // text need not outlive the dialog.
    CFolderDialog(const QString& title, const QString& initialFolder = {}, QWidget* parent = nullptr,
                  unsigned flags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE);
    virtual ~CFolderDialog() = default;

    // 1 with `chosenPath` set, 2 cancelled, -1 a choice that is no file-system folder.
    virtual int DoModal();

    QString initialFolder;
    QString chosenPath;

private:
    Request request_;
};
