// SPDX-License-Identifier: GPL-3.0-or-later
#include "CAboutDlg.h"

#include "DialogBuilder.h"
#include "Resources.h"

#include <QLabel>

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    // Dialog 100 has to be in the template table; the caption and the fixed size both come from
    // it.
    const DialogTemplate* tmpl = FindDialogTemplate(100);
    const DialogBuilder builder(DialogFont());
    setWindowTitle(QString::fromLatin1(tmpl->caption));
    setFixedSize(builder.DialogSize(*tmpl));
    // The map hands control id 1 to okButton.
    builder.Build(*tmpl, this, {{1, &okButton}}); // 1: OK
    okButton.LoadFaces(146, 146, 0, 0, 0, 0, 0, 0, 0);
    connect(&okButton, &QAbstractButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setPixmap(LoadIconResource(128).pixmap(48, 48));
    // ToPixels converts dialog units using the dialog font, so the icon box scales with the rest
    // of the dialog.
    icon->setGeometry(builder.ToPixels(10, 10, 30, 30));
}
