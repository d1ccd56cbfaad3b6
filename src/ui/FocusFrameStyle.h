// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProxyStyle>

class QWidget;

// The application's style, plus a focus outline on the frame of lists and
// text boxes. The style marks line edits and buttons that hold the focus,
// but not an empty list or a read-only log, where nothing else shows it.
class FocusFrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Gives `w` the one shared instance.
    static void Apply(QWidget* w);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
