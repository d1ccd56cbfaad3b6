// SPDX-License-Identifier: GPL-3.0-or-later
#include "CComboBox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// Qt names a drop-down list after its current item on Linux, so a screen
// reader would say "Dark and light" where the user needs "Colour scheme".
// This one says its label as the name and the item as the value.
class ComboAccessible : public QAccessibleWidget {
public:
    explicit ComboAccessible(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            const QString name = Box()->accessibleName();
            return name.isEmpty() ? Box()->currentText() : name;
        }
        case QAccessible::Value:
            return Box()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Box()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }
    // The open list, where screen readers read the items.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == Box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == showMenuAction() || name == pressAction())
            Box()->showPopup();
    }
};

QAccessibleInterface* ComboFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CComboBox") && object && object->isWidgetType())
        return new ComboAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

} // namespace

CComboBox::CComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
    static const bool installed = [] {
        QAccessible::installFactory(ComboFactory);
        return true;
    }();
    (void)installed;
}

int CComboBox::AddString(const QString& text, const QVariant& data)
{
    int at = count();
    if (sorted) {
        // After every item that sorts before or equal to the new text.
        at = 0;
        while (at < count() && QString::compare(itemText(at), text, Qt::CaseInsensitive) <= 0)
            ++at;
    }
    insertItem(at, text, data);
    return at;
}

int CComboBox::FindStringExact(const QString& text) const
{
    for (int i = 0; i < count(); ++i)
        if (itemText(i) == text)
            return i;
    return -1;
}

bool CComboBox::SelectExact(const QString& text)
{
    const int i = FindStringExact(text);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}
