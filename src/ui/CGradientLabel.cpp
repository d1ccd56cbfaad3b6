// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGradientLabel.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

namespace {
// The active caption colour of the classic desktop scheme.
const QColor kActiveCaption(10, 36, 106);
} // namespace

CGradientLabel::CGradientLabel(QWidget* parent)
    : QWidget(parent)
    , startColour(kActiveCaption)
    , endColour(QApplication::palette().color(QPalette::Button))
    , textColour(Qt::white)
{
}

void CGradientLabel::SetText(const QString& newText)
{
    text = newText;
    update();
}

void CGradientLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect rc = rect();
    QColor pen = palette().color(QPalette::ButtonText);
    if (gradientAvailable) {
        // Horizontal only: the colour depends on x alone.
        QLinearGradient g(rc.left(), 0, rc.right(), 0);
        g.setColorAt(0, startColour);
        g.setColorAt(1, endColour);
        p.fillRect(rc, g);
        pen = textColour;
    }
    if (font)
        p.setFont(*font);
    p.setPen(pen);
    if (centred) {
        p.drawText(rc, Qt::AlignCenter | Qt::TextSingleLine, text);
    } else {
        rc.setLeft(rc.left() + indent);
        p.drawText(rc, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
}
