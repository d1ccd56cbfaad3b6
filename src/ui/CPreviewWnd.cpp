// SPDX-License-Identifier: GPL-3.0-or-later
#include "CPreviewWnd.h"

#include <QPainter>

CPreviewWnd::CPreviewWnd(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
}

void CPreviewWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Draws into the whole widget rectangle each time it paints, so resizing the widget rescales
    // the picture.
    image.Draw(p, rect());
}
