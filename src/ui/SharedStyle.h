// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

// Gives `w` the one instance of `Style`, made at the first call and owned by
// the application, so that it outlives every widget that uses it.
template <typename Style>
void ApplySharedStyle(QWidget* w)
{
    static QPointer<Style> shared;
    if (!shared) {
        shared = new Style;
        shared->setParent(qApp);
    }
    w->setStyle(shared);
}
