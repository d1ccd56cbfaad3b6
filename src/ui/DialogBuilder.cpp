// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogBuilder.h"

#include "CSkinButton.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

namespace {

int ButtonStyleOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::AutoCheckBox:
        return CSkinButton::BS_AUTOCHECKBOX;
    case ControlKind::AutoRadioButton:
        return CSkinButton::BS_AUTORADIOBUTTON;
    default:
        return CSkinButton::BS_PUSHBUTTON;
    }
}

QWidget* CreateControl(const DialogControl& c, QWidget* parent)
{
    const QString text = QString::fromLatin1(c.text ? c.text : "");
    switch (c.kind) {
    case ControlKind::StaticText: {
        auto* label = new QLabel(text, parent);
        label->setAlignment((c.flags & CF_CENTER) ? Qt::AlignHCenter | Qt::AlignTop
                                                  : Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::StaticFrame: {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(QFrame::Box);
        return frame;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(text, parent);
    case ControlKind::PushButton: {
        auto* button = new CSkinButton(parent);
        button->setText(text);
        button->PreSubclassWindow(CSkinButton::BS_PUSHBUTTON);
        return button;
    }
    case ControlKind::AutoCheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::AutoRadioButton:
        return new QRadioButton(text, parent);
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(parent);
        if (c.flags & CF_NUMBER)
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        if (c.flags & CF_RIGHT)
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return edit;
    }
    case ControlKind::Trackbar: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setTickPosition(QSlider::NoTicks);
        return slider;
    }
    }
    return nullptr;
}

void ApplyText(QWidget* w, const DialogControl& c)
{
    const QString text = QString::fromLatin1(c.text ? c.text : "");
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
}

} // namespace

DialogBuilder::DialogBuilder(const QFont& dialogFont)
    : font_(dialogFont)
{
    const QFontMetrics fm(font_);
    // The average width of the Latin letters, rounded the way dialog managers do.
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = std::max(1, (letters / 26 + 1) / 2);
    baseY_ = std::max(1, fm.height());
}

QRect DialogBuilder::ToPixels(int x, int y, int width, int height) const
{
    return QRect(x * baseX_ / 4, y * baseY_ / 8, width * baseX_ / 4, height * baseY_ / 8);
}

QSize DialogBuilder::DialogSize(const DialogTemplate& tmpl) const
{
    return ToPixels(0, 0, tmpl.width, tmpl.height).size();
}

std::map<int, QWidget*> DialogBuilder::Build(const DialogTemplate& tmpl, QWidget* parent,
                                             const std::map<int, QWidget*>& attach) const
{
    std::map<int, QWidget*> byId;
    int group = 0;
    for (const DialogControl& c : tmpl.controls) {
        if (c.flags & CF_GROUP)
            ++group;
        QWidget* w = nullptr;
        const auto found = c.id != -1 ? attach.find(c.id) : attach.end();
        if (found != attach.end()) {
            w = found->second;
            w->setParent(parent);
            if (auto* skin = qobject_cast<CSkinButton*>(w))
                skin->PreSubclassWindow(ButtonStyleOf(c.kind));
            ApplyText(w, c);
        } else {
            w = CreateControl(c, parent);
        }
        if (!w)
            continue;
        w->setFont(font_);
        w->setGeometry(ToPixels(c.x, c.y, c.width, c.height));
        w->setProperty("dialogId", c.id);
        w->setProperty("dialogGroup", group);
        w->setEnabled(!(c.flags & CF_DISABLED));
        w->setVisible(!(c.flags & CF_HIDDEN));
        if (c.id != -1)
            byId[c.id] = w;
    }
    return byId;
}
