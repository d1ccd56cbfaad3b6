// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaitCursor.h"

#include <QApplication>

WaitCursor::WaitCursor()
{
    // The constructor pushes one override cursor and the destructor pops one, so nested instances
    // unwind in order.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}
