// SPDX-License-Identifier: GPL-3.0-or-later
#include "CSkinButton.h"

#include "Resources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVariant>

namespace {

// White pixels of a mask are outside the shape; everything else is inside.
QImage MaskToAlpha(const QImage& mask)
{
    // Builds an alpha-only image of the same size as the mask: each white pixel becomes fully
    // transparent and any other colour opaque black, so DrawFace can use it with DestinationIn to
    // keep the face only inside the shape.
    QImage alpha(mask.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < mask.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(alpha.scanLine(y));
        for (int x = 0; x < mask.width(); ++x)
            line[x] = (mask.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF ? 0u : 0xFF000000u;
    }
    return alpha;
}

// A raised edge is light on the top and left and dark on the bottom and right; a sunken edge swaps
// the two colours.
void DrawEdge(QPainter& p, const QRect& r, bool raised, const QPalette& pal)
{
    const QColor light = raised ? pal.light().color() : pal.dark().color();
    const QColor dark = raised ? pal.dark().color() : pal.light().color();
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

} // namespace

CSkinButton::CSkinButton(QWidget* parent)
    : QAbstractButton(parent)
    , textColour(QApplication::palette().color(QPalette::ButtonText))
{
    // Tracking lets mouseMoveEvent arrive without a pressed button, which is how hovering is set;
    // Qt's own hover attribute stays off because hover is followed by hand.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    setFocusPolicy(Qt::StrongFocus);
}

CSkinButton::~CSkinButton() = default;

void CSkinButton::PreSubclassWindow(int style)
{
    // Only the low byte decides the kind, and the toggle test runs first: 0x3 gives (3 & 3) == 3,
    // so toggle; 0x9 gives 9 & 3 = 1, then (9 & 9) == 9, so radio; 0x1 or 0x0 gives push.
    const int low = style & 0xFF;
    if ((low & 3) == 3)
        kind = KIND_TOGGLE;
    else if ((low & 9) == 9)
        kind = KIND_RADIO;
    else
        kind = KIND_PUSH;
    // The kind is already taken from the unmodified style, so OR-ing in the owner-draw bits only
    // changes what GetStyle reports.
    style_ = style | BS_OWNERDRAW;
}

void CSkinButton::FreeFaces()
{
    faceNormal = QImage();
    faceDown = QImage();
    faceDisabled = QImage();
    faceMask = QImage();
    faceOver = QImage();
    faceFocus = QImage();
}

void CSkinButton::LoadFaces(quint16 normalId, quint16 downId, quint16 overId, quint16 disabledId,
                            quint16 focusId, quint16 maskId, qint16 mode, qint16 borderArg,
                            qint16 marginArg)
{
    // An id of 0 loads nothing and yields a null image, which later paths treat as no face.
    auto load = [](quint16 id) { return id ? LoadBitmapResource(id) : QImage(); };
    // With no disabled id, the normal bitmap is loaded a second time for the disabled state.
    const quint16 disabledFrom = disabledId ? disabledId : normalId;
    SetFaces(load(normalId), load(downId), load(overId), load(disabledFrom), load(focusId),
             load(maskId), mode, borderArg, marginArg);
}

void CSkinButton::SetFaces(const QImage& normal, const QImage& down, const QImage& over,
                           const QImage& disabled, const QImage& focus, const QImage& mask,
                           qint16 mode, qint16 borderArg, qint16 marginArg)
{
    // Clears every face, the mask included, before the new set is stored.
    FreeFaces();
    faceNormal = normal;
    faceDown = down;
    faceOver = over;
    faceFocus = focus;
    // A null disabled face falls back to the normal one.
    faceDisabled = disabled.isNull() ? normal : disabled;
    // The mode is clamped to 0..2: for example 5 becomes 2 (tile) and -1 becomes 0 (natural).
    drawMode = static_cast<short>(mode >= 2 ? 2 : (mode < 0 ? 0 : mode));
    border = borderArg;
    margin = marginArg < 0 ? 0 : marginArg;
    if (!mask.isNull()) {
        faceMask = mask;
        ApplyShape();
    }
    update();
}

void CSkinButton::ApplyShape()
{
    // White is the outside colour of every mask; everything else forms the region used for the
    // widget mask and hitButton.
    shapeRegion = BuildShapeRegion(faceMask, qRgb(255, 255, 255));
    // A mask with no inside pixels leaves the button rectangular rather than invisible.
    if (!shapeRegion.isEmpty())
        setMask(shapeRegion);
    else
        clearMask();
    // In natural mode the widget takes the mask's size so the shape and the face line up one to
    // one.
    if (drawMode == DRAW_NATURAL)
        resize(faceMask.size());
}

QRegion CSkinButton::BuildShapeRegion(const QImage& mask, QRgb transparent)
{
    QRegion region;
    if (mask.isNull())
        return region;
    const QRgb key = transparent & 0xFFFFFF;
    // Bottom row first, like the bitmap's own storage order; the result is the same union.
    for (int y = mask.height() - 1; y >= 0; --y) {
        int x = 0;
        while (x < mask.width()) {
            // Skips the outside pixels before the next run.
            while (x < mask.width() && (mask.pixel(x, y) & 0xFFFFFF) == key)
                ++x;
            if (x >= mask.width())
                break;
            const int start = x;
            // Collects one run of inside pixels; a row of white, black, black, white adds QRect(1,
            // y, 2, 1).
            while (x < mask.width() && (mask.pixel(x, y) & 0xFFFFFF) != key)
                ++x;
            region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

QSize CSkinButton::sizeHint() const
{
    // The mask size wins over the normal face, and 75×23 pixels is used when neither is set.
    if (!faceMask.isNull())
        return faceMask.size();
    if (!faceNormal.isNull())
        return faceNormal.size();
    return QSize(75, 23);
}

void CSkinButton::SetTipText(const QString& text)
{
    setToolTip(text);
}

void CSkinButton::SetCheck(bool on)
{
    // Push buttons never hold a check, whatever is asked.
    checkState = on && kind != KIND_PUSH;
    // Only switching a radio on tells the others of its group; switching off tells nobody.
    if (kind == KIND_RADIO && checkState)
        PostUncheckToGroup();
    update();
}

void CSkinButton::PostUncheckToGroup()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    const QVariant group = property("dialogGroup");
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w == this || w->property("dialogGroup") != group)
            continue;
        // The event is posted, so the siblings clear their check later in the event loop, not
        // during this call.
        QCoreApplication::postEvent(w, new QEvent(UM_UNCHECK));
    }
}

bool CSkinButton::event(QEvent* e)
{
    // UM_UNCHECK is consumed here and repaints only if the button was checked.
    if (e->type() == UM_UNCHECK) {
        if (checkState) {
            checkState = false;
            update();
        }
        return true;
    }
    return QAbstractButton::event(e);
}

bool CSkinButton::hitButton(const QPoint& pos) const
{
    // The shaped button is only where its mask is inside.
    if (!shapeRegion.isEmpty())
        return shapeRegion.contains(pos);
    // Without a shape the whole rectangle is the button.
    return rect().contains(pos);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e)
{
    // Hover is not set while a press is being tracked, and the repaint happens only when the state
    // changes.
    if (!pressTracking && !hovering) {
        hovering = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(e);
}

void CSkinButton::leaveEvent(QEvent* e)
{
    hovering = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void CSkinButton::mousePressEvent(QMouseEvent* e)
{
    // Clearing hover on a press lets the down face show instead of the over face.
    if (e->button() == Qt::LeftButton && hovering)
        hovering = false;
    QAbstractButton::mousePressEvent(e);
    // isDown is true only when the base class accepted the press inside hitButton, so
    // pressTracking marks presses that began on the shape.
    if (e->button() == Qt::LeftButton && isDown())
        pressTracking = true;
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* e)
{
    // The check changes before the base class emits clicked, so a clicked handler already reads
    // the new state: a toggle flips, a radio only turns on.
    if (e->button() == Qt::LeftButton && kind != KIND_PUSH && pressTracking
        && hitButton(e->position().toPoint()))
        SetCheck(kind == KIND_TOGGLE ? !checkState : true);
    // Every left release ends tracking, even one outside the shape.
    if (e->button() == Qt::LeftButton)
        pressTracking = false;
    QAbstractButton::mouseReleaseEvent(e);
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click is a second press.
    mousePressEvent(e);
}

void CSkinButton::keyPressEvent(QKeyEvent* e)
{
    // The check changes on the space press itself, while the base class still clicks on the
    // release.
    if (kind != KIND_PUSH && e->key() == Qt::Key_Space && !e->isAutoRepeat())
        SetCheck(kind == KIND_TOGGLE ? !checkState : true);
    QAbstractButton::keyPressEvent(e);
}

void CSkinButton::focusOutEvent(QFocusEvent* e)
{
    // Losing focus mid-press drops the pressed look and tracking, so a later release does not
    // change the check.
    if (pressTracking) {
        pressTracking = false;
        setDown(false);
    }
    QAbstractButton::focusOutEvent(e);
}

void CSkinButton::TileFace(QPainter& p, const QImage& face, const QRect& r)
{
    if (face.isNull())
        return;
    p.save();
    p.setClipRect(r);
    // Copies step from the rectangle's top-left by the face size, and the clip crops the last
    // ones: a 100-pixel width with a 40-pixel face draws at 0, 40 and 80, the last cut to 20
    // pixels.
    for (int y = r.top(); y <= r.bottom(); y += face.height())
        for (int x = r.left(); x <= r.right(); x += face.width())
            p.drawImage(QPoint(x, y), face);
    p.restore();
}

void CSkinButton::DrawFace(QPainter& p, const QImage& face, const QRect& r, int mode) const
{
    // Tiling ignores the mask.
    if (mode == DRAW_TILE) {
        TileFace(p, face, r);
        return;
    }
    if (face.isNull())
        return;
    // Without a mask, stretch scales the face to the rectangle and natural copies only its
    // top-left part of the rectangle's size.
    if (faceMask.isNull()) {
        if (mode == DRAW_STRETCH)
            p.drawImage(r, face);
        else
            p.drawImage(r.topLeft(), face, QRect(QPoint(0, 0), r.size()));
        return;
    }
    // Compose off-screen so the shaped face is copied to the screen once.
    QImage composed(r.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    {
        QPainter c(&composed);
        const QRect local(QPoint(0, 0), r.size());
        // In natural mode the face and the mask keep their own sizes at the origin.
        const QRect faceRect = mode == DRAW_STRETCH ? local : QRect(QPoint(0, 0), face.size());
        const QRect maskRect = mode == DRAW_STRETCH ? local : QRect(QPoint(0, 0), faceMask.size());
        c.drawImage(faceRect, face);
        // DestinationIn keeps the face's pixels only where the mask's alpha is opaque.
        c.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        c.drawImage(maskRect, MaskToAlpha(faceMask));
        if (mode != DRAW_STRETCH) {
            // Beyond the mask's size nothing is inside.
            c.fillRect(local.adjusted(maskRect.width(), 0, 0, 0), Qt::transparent);
            c.fillRect(local.adjusted(0, maskRect.height(), 0, 0), Qt::transparent);
        }
    }
    p.drawImage(r.topLeft(), composed);
}

void CSkinButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    // The caption keeps margin + 2 pixels clear on each side: 2 pixels for margin 0.
    QRect t = r.adjusted(margin + 2, 0, -(margin + 2), 0);
    const QPalette& pal = palette();
    const QColor btnFace = pal.color(QPalette::Button);

    // A disabled caption is embossed: light text first, then the disabled colour one pixel up and
    // to the left.
    if (!isEnabled()) {
        if (!faceDisabled.isNull())
            DrawFace(p, faceDisabled, r, drawMode);
        else
            p.fillRect(r, btnFace);
        if (border)
            DrawEdge(p, r, true, pal);
        p.setPen(pal.color(QPalette::Light));
        p.drawText(t, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
        t.translate(-1, -1);
        p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
        p.drawText(t, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
        return;
    }

    // A checked toggle or radio looks pressed: down face, caption shifted by one pixel and a
    // sunken edge.
    if (isDown() || checkState) {
        if (!faceDown.isNull())
            DrawFace(p, faceDown, r, drawMode);
        else
            p.fillRect(r, btnFace);
        t.translate(1, 1);
        if (border)
            DrawEdge(p, r, false, pal);
    } else {
        // Without a normal face the button is a plain fill even if over or focus faces exist;
        // otherwise hover wins over focus.
        if (faceNormal.isNull())
            p.fillRect(r, btnFace);
        else if (hovering && !faceOver.isNull())
            DrawFace(p, faceOver, r, drawMode);
        else if (hasFocus() && !faceFocus.isNull())
            DrawFace(p, faceFocus, r, drawMode);
        else
            DrawFace(p, faceNormal, r, drawMode);
        if (border)
            DrawEdge(p, r, true, pal);
    }

    // The focus mark, drawn by the style as on its own buttons (which shows
    // it after keyboard moves only). No face of ours has a focus picture and
    // every user passes margin 0, so a margin of 0 means a few pixels in,
    // inside the rounded corners of a shaped face.
    if (hasFocus()) {
        const int inset = margin > 0 ? margin : faceMask.isNull() ? 3 : 4;
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(inset, inset, -inset, -inset);
        opt.backgroundColor = pal.color(QPalette::Button);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
    // The caption is drawn last, over the face, the edge and the focus mark.
    p.setPen(textColour);
    p.drawText(t, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
}
