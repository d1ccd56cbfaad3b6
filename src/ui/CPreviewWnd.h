// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CImage.h"

#include <QWidget>

// A child window that draws one image stretched over all of itself. It paints
// no background of its own, so an empty image leaves what lies behind it.
class CPreviewWnd : public QWidget {
    Q_OBJECT
public:
    explicit CPreviewWnd(QWidget* parent = nullptr);

    CImage image;

protected:
    void paintEvent(QPaintEvent* e) override;
};
