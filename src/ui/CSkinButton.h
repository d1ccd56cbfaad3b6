// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QRegion>

// Sent (posted) by a radio-kind button that is switched on to the other
// controls of its group. The value mirrors the old private window message.
inline constexpr QEvent::Type UM_UNCHECK = static_cast<QEvent::Type>(QEvent::User + 256);

// The painted push button of every page and dialog. Each state has its own
// bitmap face, an optional monochrome mask cuts the widget to a shape, and the
// caption is drawn over the face. It can also act as a check box (toggle kind)
// or a radio button (radio kind).
class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { KIND_PUSH = 0, KIND_TOGGLE = 2, KIND_RADIO = 4 };
    enum DrawMode { DRAW_NATURAL = 0, DRAW_STRETCH = 1, DRAW_TILE = 2 };
    // Button style bits of the dialog tables (low byte), which decide the kind.
    enum Style { BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_AUTOCHECKBOX = 0x3,
                 BS_AUTORADIOBUTTON = 0x9, BS_OWNERDRAW = 0xB };

    explicit CSkinButton(QWidget* parent = nullptr);
    ~CSkinButton() override;

    // Attaching to a control of a dialog table: the control's style decides
    // the kind, and the control becomes owner-drawn.
    void PreSubclassWindow(int style);

    // Resource ids of the faces (0: none), then the draw mode, border and margin.
    void LoadFaces(quint16 normalId, quint16 downId, quint16 overId, quint16 disabledId,
                   quint16 focusId, quint16 maskId, qint16 drawMode, qint16 border, qint16 margin);
    // The same with images given directly, for faces that are not resources.
    void SetFaces(const QImage& normal, const QImage& down, const QImage& over,
                  const QImage& disabled, const QImage& focus, const QImage& mask,
                  qint16 drawMode, qint16 border, qint16 margin);
    void SetTipText(const QString& text);

    // BM_SETCHECK / BM_GETCHECK.
    void SetCheck(bool on);
    bool GetCheck() const { return checkState; }

    Kind GetKind() const { return kind; }
    bool IsHovering() const { return hovering; }
    bool IsPressTracking() const { return pressTracking; }
    int GetStyle() const { return style_; }
    const QRegion& GetShapeRegion() const { return shapeRegion; }

    // The union of the mask's pixels that are not `transparent`, one rectangle
    // per horizontal run. Empty for an empty mask.
    static QRegion BuildShapeRegion(const QImage& mask, QRgb transparent);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void FreeFaces();
    void ApplyShape();
    void DrawFace(QPainter& p, const QImage& face, const QRect& r, int mode) const;
    static void TileFace(QPainter& p, const QImage& face, const QRect& r);
    void PostUncheckToGroup();

    bool checkState = false;
    Kind kind = KIND_PUSH;
    bool hovering = false;
    bool pressTracking = false;
    QImage faceNormal;
    QImage faceDown;
    QImage faceDisabled;
    QImage faceMask;
    QImage faceOver;
    QImage faceFocus;
    short margin = 0;
    QColor textColour;
    QRegion shapeRegion;
    int border = 0;
    short drawMode = DRAW_STRETCH;
    int style_ = BS_PUSHBUTTON;
};
