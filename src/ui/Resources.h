// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>

// The program's built-in resources: numbered bitmaps, the icon and the
// string table.

// Bitmap resource `id` (such as 140), or a null image when there is none.
QImage LoadBitmapResource(int id);

// Icon resource `id` (128 is the program's icon).
QIcon LoadIconResource(int id);

// String resource `id`, empty when there is none.
QString LoadStringResource(int id);

// The application's font for dialogs, standing in for "MS Sans Serif" 8.
QFont DialogFont();
