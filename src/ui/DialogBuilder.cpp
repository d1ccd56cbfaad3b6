// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogBuilder.h"

#include "CComboBox.h"
#include "CSkinButton.h"
#include "FocusFrameStyle.h"
#include "GroupBoxFrameStyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <cmath>
#include <vector>
#include <QSlider>

namespace {

int ButtonStyleOf(const DialogControl& c)
{
    switch (c.kind) {
    case ControlKind::AutoCheckBox:
        return CSkinButton::BS_AUTOCHECKBOX;
    case ControlKind::AutoRadioButton:
        return CSkinButton::BS_AUTORADIOBUTTON;
    default:
        return (c.flags & CF_DEFAULT) ? CSkinButton::BS_DEFPUSHBUTTON : CSkinButton::BS_PUSHBUTTON;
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
        // Static texts break at word boundaries when the text is wider than
        // the control, as dialog static controls do.
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::StaticFrame: {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(QFrame::Box);
        return frame;
    }
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(text, parent);
        GroupBoxFrameStyle::Apply(box);
        return box;
    }
    case ControlKind::PushButton: {
        auto* button = new CSkinButton(parent);
        button->setText(text);
        button->PreSubclassWindow(ButtonStyleOf(c));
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
        edit->setReadOnly(c.flags & CF_READONLY);
        return edit;
    }
    case ControlKind::DropDownList: {
        auto* combo = new CComboBox(parent);
        combo->sorted = c.flags & CF_SORT;
        return combo;
    }
    case ControlKind::ListView: {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setColumnCount(0);
        list->header()->setSectionsClickable(false);
        list->header()->setSectionsMovable(false);
        FocusFrameStyle::Apply(list);
        return list;
    }
    case ControlKind::MultiLineEdit: {
        auto* edit = new QPlainTextEdit(parent);
        edit->setReadOnly(c.flags & CF_READONLY);
        edit->setTabChangesFocus(true);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        FocusFrameStyle::Apply(edit);
        return edit;
    }
    case ControlKind::CheckListBox: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        FocusFrameStyle::Apply(list);
        return list;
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

// The width a label, check box or radio button needs for its text on one
// line; 0 for other controls, which never grow.
int SingleLineWidth(const DialogControl& c, QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (c.kind != ControlKind::StaticText || (c.flags & CF_CENTER) || label->text().isEmpty()
            || label->height() >= 2 * label->fontMetrics().height())
            return 0; // a label of several lines wraps instead
        return QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, 100000, 1000), Qt::AlignLeft | Qt::AlignTop, label->text())
            .width();
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        return w->sizeHint().width();
    return 0;
}

// The tables were drawn for a face whose letters are a little narrower than
// any stand-in's, so a one-line label or a check box may lack a few pixels.
// Such a control grows to the right into free space: up to the next control
// beside it or the edge of its group box or dialog, never over another
// control.
void GrowLabelsToTheirText(const std::vector<std::pair<const DialogControl*, QWidget*>>& built, int dialogWidth)
{
    for (const auto& [c, w] : built) {
        const QRect r = w->geometry();
        const int needed = SingleLineWidth(*c, w);
        if (needed <= r.width())
            continue;
        int limit = dialogWidth;
        for (const auto& [other, ow] : built) {
            if (ow == w || ((other->flags & CF_HIDDEN) && !(c->flags & CF_HIDDEN)))
                continue;
            const QRect o = ow->geometry();
            if (other->kind == ControlKind::GroupBox && o.contains(r)) {
                limit = std::min(limit, o.right() - 2);
                continue;
            }
            const bool beside = o.top() <= r.bottom() && o.bottom() >= r.top();
            if (beside && o.left() > r.left())
                limit = std::min(limit, o.left() - 1);
        }
        w->resize(std::max(r.width(), std::min(needed, limit - r.left())), r.height());
    }
}

bool NeedsLabelName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::DropDownList:
    case ControlKind::ListView:
    case ControlKind::MultiLineEdit:
    case ControlKind::CheckListBox:
    case ControlKind::Trackbar:
        return true;
    default:
        return false;
    }
}

// The static text that says what a control without a text of its own holds,
// found by place in the table as a reader of the dialog would: a label just
// above it (the common layout), else one to its left on the same line, else
// one to its right on the same line (units such as "hours").
const DialogControl* LabelOf(const DialogControl& c, std::span<const DialogControl> controls)
{
    constexpr int kAboveGap = 16; // dialog units between a label's bottom and the control
    const DialogControl* above = nullptr;
    const DialogControl* left = nullptr;
    const DialogControl* right = nullptr;
    for (const DialogControl& l : controls) {
        if (l.kind != ControlKind::StaticText || !l.text || !*l.text || ((l.flags & CF_HIDDEN) && !(c.flags & CF_HIDDEN)))
            continue;
        const int gap = c.y - (l.y + l.height);
        const bool overlapsX = l.x < c.x + c.width && c.x < l.x + l.width;
        const bool sameLine = l.y < c.y + c.height && c.y < l.y + l.height;
        if (gap >= 0 && gap <= kAboveGap && overlapsX) {
            if (!above || l.y > above->y)
                above = &l;
        } else if (sameLine && l.x + l.width <= c.x) {
            if (!left || l.x > left->x)
                left = &l;
        } else if (sameLine && l.x >= c.x + c.width) {
            if (!right || l.x < right->x)
                right = &l;
        }
    }
    return above ? above : left ? left : right;
}

// Every edit, list, combo box and slider is named after its label, so a
// screen reader says what it is for; a plain label also becomes its buddy.
void NameControlsByTheirLabels(const std::vector<std::pair<const DialogControl*, QWidget*>>& built,
                               std::span<const DialogControl> controls)
{
    for (const auto& [c, w] : built) {
        if (c->accessibleName) {
            w->setAccessibleName(QString::fromLatin1(c->accessibleName));
            continue;
        }
        if (!NeedsLabelName(c->kind) || !w->accessibleName().isEmpty())
            continue;
        const DialogControl* label = LabelOf(*c, controls);
        if (!label)
            continue;
        w->setAccessibleName(QString::fromLatin1(label->text).remove(QLatin1Char('&')).trimmed());
        for (const auto& [lc, lw] : built)
            if (lc == label)
                if (auto* plain = qobject_cast<QLabel*>(lw))
                    plain->setBuddy(w);
    }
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
    // Ascent and descent each rounded up, as the text metrics of dialog
    // managers give them, so an 8-unit label holds a whole line of text.
    const QFontMetricsF fmf(font_);
    baseY_ = std::max(1, int(std::ceil(fmf.ascent())) + int(std::ceil(fmf.descent())));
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
    std::vector<std::pair<const DialogControl*, QWidget*>> built;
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
                skin->PreSubclassWindow(ButtonStyleOf(c));
            ApplyText(w, c);
        } else {
            w = CreateControl(c, parent);
        }
        if (!w)
            continue;
        w->setFont(font_);
        QRect place = ToPixels(c.x, c.y, c.width, c.height);
        // The table's height of a drop-down list includes its open list; the
        // closed box is as high as its font needs.
        if (c.kind == ControlKind::DropDownList)
            place.setHeight(std::min(place.height(), w->sizeHint().height()));
        w->setGeometry(place);
        w->setProperty("dialogId", c.id);
        w->setProperty("dialogGroup", group);
        w->setEnabled(!(c.flags & CF_DISABLED));
        w->setVisible(!(c.flags & CF_HIDDEN));
        if (c.id != -1)
            byId[c.id] = w;
        built.emplace_back(&c, w);
    }
    GrowLabelsToTheirText(built, DialogSize(tmpl).width());
    NameControlsByTheirLabels(built, tmpl.controls);
    return byId;
}
