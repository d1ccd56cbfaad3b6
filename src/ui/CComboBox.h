// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QVariant>

// A drop-down list of a dialog table. A sorted one keeps its items in
// alphabetical order without regard to case; items of equal text keep the
// order in which they were added.
class CComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CComboBox(QWidget* parent = nullptr);

    bool sorted = false;

    // Adds an item (at its place in the order when sorted) and returns its index.
    int AddString(const QString& text, const QVariant& data = {});
    // The index of the item whose text is exactly `text` (case matters, as it
    // does for file names), or -1.
    int FindStringExact(const QString& text) const;
    // Selects the item whose text is exactly `text`; false, with the selection
    // unchanged, when there is none.
    bool SelectExact(const QString& text);
};
