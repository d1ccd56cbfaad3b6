// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CSkinButton.h"

#include <QDialog>

// The About box (dialog 100).
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    CSkinButton okButton;
};
