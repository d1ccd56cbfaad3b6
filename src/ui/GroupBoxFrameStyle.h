// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>
#include <QProxyStyle>

class QWidget;

// The application's style, with the Fusion style's group box frame drawn
// from the same image but decoded by the image kit. Fusion reads that image
// through Qt's image reader at the first paint of a group box, and the reader
// loads every image-format plugin installed (TIFF, WebP, MNG and colour
// management with them: about 1.7 MiB and 9 ms of the start) only to read
// one small PNG. Other styles are left as they are.
class GroupBoxFrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Over `base` (taken over), or over the application's style when null.
    explicit GroupBoxFrameStyle(QStyle* base = nullptr) : QProxyStyle(base) {}

    // Gives the group box `w` the one shared instance.
    static void Apply(QWidget* w);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    // Read at the first frame drawn, in the window's thread.
    mutable QPixmap frame_;
    mutable bool frameLoaded_ = false;
};
