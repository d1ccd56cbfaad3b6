// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DialogTemplate.h"

#include <QFont>
#include <QRect>
#include <map>

class QWidget;

// Turns a dialog table into child widgets of a page or dialog. Dialog units
// become pixels through the dialog font: x * average character width / 4,
// y * font height / 8.
class DialogBuilder {
public:
    explicit DialogBuilder(const QFont& dialogFont);

    QRect ToPixels(int x, int y, int width, int height) const;
    int BaseUnitX() const { return baseX_; }
    int BaseUnitY() const { return baseY_; }

    // Creates the controls of `tmpl` on `parent`. A control whose id is a key of
    // `attach` is not created: the given widget is placed there instead (it
    // takes the geometry, text, flags and group), like subclassing a dialog
    // control. Returns the widgets by id (controls with id -1 are left out).
    std::map<int, QWidget*> Build(const DialogTemplate& tmpl, QWidget* parent,
                                  const std::map<int, QWidget*>& attach = {}) const;

    // The pixel size of the whole dialog.
    QSize DialogSize(const DialogTemplate& tmpl) const;

private:
    QFont font_;
    int baseX_ = 6;
    int baseY_ = 13;
};
