// SPDX-License-Identifier: GPL-3.0-or-later
#include "FocusFrameStyle.h"

#include "SharedStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>
#include <QWidget>

void FocusFrameStyle::Apply(QWidget* w)
{
    // Every widget passed here gets the same style object, which ApplySharedStyle parents to the
    // application.
    ApplySharedStyle<FocusFrameStyle>(w);
}

void FocusFrameStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    // The base style paints the frame first, so the outline is drawn over it.
    QProxyStyle::drawControl(element, option, painter, widget);
    // Only focused shaped frames at least 4 pixels each way get an outline.
    if (element != CE_ShapedFrame || !(option->state & State_HasFocus) || option->rect.width() < 4 ||
        option->rect.height() < 4)
        return;
    // Two pixels in the selection colour, like the style's focused line edit.
    painter->save();
    QPen pen(option->palette.color(QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The 2-pixel pen is centred on the path, so insetting by 1 keeps the stroke inside the rect:
    // for a 100×50 rect it covers x 0–2 and 98–100.
    painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
    painter->restore();
}
