// SPDX-License-Identifier: GPL-3.0-or-later
#include "CComboBox.h"

CComboBox::CComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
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
