// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGradientLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

namespace {
// The active caption colour of the classic desktop scheme.
const QColor kActiveCaption(10, 36, 106);

// The text is painted, so screen readers learn it from here: a static text
// whose name is what the label shows (pages may set `text` directly).
class GradientLabelAccessible : public QAccessibleWidget {
public:
    explicit GradientLabelAccessible(CGradientLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const CGradientLabel*>(widget());
        if (t == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text;
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* GradientLabelFactory(const QString& key, QObject* object)
{
    if (key == QLatin1String("CGradientLabel"))
        if (auto* label = qobject_cast<CGradientLabel*>(object))
            return new GradientLabelAccessible(label);
    return nullptr;
}
} // namespace

CGradientLabel::CGradientLabel(QWidget* parent)
    : QWidget(parent)
    , startColour(kActiveCaption)
    , endColour(QApplication::palette().color(QPalette::Button))
    , textColour(Qt::white)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(GradientLabelFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void CGradientLabel::SetText(const QString& newText)
{
    // The status is set again every few seconds, mostly to what it was: a
    // repaint then would only cost the idle process its rest.
    if (text == newText)
        return;
    text = newText;
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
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
    if (!centred)
        rc.setLeft(rc.left() + indent);
    // A text longer than the caption ends in an ellipsis rather than being
    // cut mid-word, and the whole of it is one hover away.
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, rc.width());
    const QString tip = shown == text ? QString() : text;
    if (toolTip() != tip)
        setToolTip(tip);
    p.drawText(rc, (centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

bool CGradientLabel::Fits(const QString& candidate) const
{
    const QFontMetrics metrics(font ? *font : QWidget::font());
    return metrics.horizontalAdvance(candidate) <= width() - (centred ? 0 : indent);
}
