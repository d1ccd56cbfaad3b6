// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's bitmaps, skins and icon into res/. Run it by hand after
// changing a picture and commit the PNGs it writes:
//   QT_QPA_PLATFORM=offscreen lumora_make_resources <path to res>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// The steel pair outlines the buttons and the frame and colours the logo text; kDialogFace fills
// the corners of the two small buttons so they sit on a dialog background.
const QColor kSteel(37, 100, 139);
const QColor kSteelDark(20, 62, 92);
const QColor kDialogFace(239, 239, 239);

// Builds a closed rounded rectangle with the same radius on both axes, in pixels; every shape
// below goes through it.
QPainterPath Rounded(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A glossy pill face: light at rest, deeper and inverted when pressed.
QImage ButtonFace(QSize size, qreal radius, bool pressed, QColor corner)
{
    // RGB888 has no alpha, so the area outside the pill keeps the corner colour; for the large
    // button, ButtonMask at the same size and radius tells pill and corners apart.
    QImage img(size, QImage::Format_RGB888);
    img.fill(corner);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the outline's centre falls on pixel centres and its 1.2 wide stroke
    // is not cut off at the image edges.
    const QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    QLinearGradient g(0, 0, 0, size.height());
    if (pressed) {
        g.setColorAt(0, QColor(120, 165, 200));
        g.setColorAt(1, QColor(196, 220, 238));
    } else {
        g.setColorAt(0, QColor(246, 250, 253));
        // The stops at 0.5 and 0.51 make an almost hard step halfway down, the line between the
        // bright top and the darker bottom.
        g.setColorAt(0.5, QColor(214, 230, 243));
        g.setColorAt(0.51, QColor(196, 218, 236));
        g.setColorAt(1, QColor(224, 236, 246));
    }
    p.setPen(QPen(pressed ? kSteelDark : kSteel, 1.2));
    p.setBrush(g);
    p.drawPath(Rounded(r, radius));
    if (!pressed) {
        // A soft gloss over the upper half.
        QLinearGradient gloss(0, 0, 0, size.height() / 2.0);
        gloss.setColorAt(0, QColor(255, 255, 255, 150));
        gloss.setColorAt(1, QColor(255, 255, 255, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        // The rectangle shrinks by 2 on three sides and by half the height at the bottom, so on
        // the 54 high face the gloss runs from y 2.5 to 26.5; the radius drops by 2 to stay
        // concentric.
        p.drawPath(Rounded(r.adjusted(2, 2, -2, -size.height() / 2.0), radius - 2));
    } else {
        // An inner shadow along the top edge.
        p.setPen(QPen(QColor(0, 0, 0, 60), 2));
        p.setBrush(Qt::NoBrush);
        // Inset by 1.5 with the radius reduced by 1, so the dark ring lies just inside the
        // outline.
        p.drawPath(Rounded(r.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1));
    }
    return img;
}

// Black inside the button's shape, white outside; 1 bit per pixel.
QImage ButtonMask(QSize size, qreal radius)
{
    // Drawn without antialiasing, so each pixel is pure black or white and the threshold
    // conversion to one bit keeps the exact shape, with no dither speckle.
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(Rounded(QRectF(0, 0, size.width(), size.height()), radius));
    p.end();
    return img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

// Positions are fractions of r, so the same scene fits any rectangle; night changes only the sky
// colours, while the sun and hills stay the same.
void DrawLandscape(QPainter& p, const QRectF& r, bool night)
{
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, night ? QColor(24, 44, 78) : QColor(58, 128, 180));
    sky.setColorAt(0.65, night ? QColor(196, 112, 88) : QColor(250, 196, 120));
    sky.setColorAt(1, night ? QColor(244, 176, 96) : QColor(255, 226, 170));
    p.fillRect(r, sky);
    const qreal w = r.width(), h = r.height();
    // The sun sits 68% across and 52% down, with a radius of a fifth of the height; its gradient
    // fades to transparent at the rim, so the disc has no hard edge.
    QRadialGradient sun(r.left() + w * 0.68, r.top() + h * 0.52, h * 0.2);
    sun.setColorAt(0, QColor(255, 246, 214));
    sun.setColorAt(0.55, QColor(255, 205, 110));
    sun.setColorAt(1, QColor(255, 205, 110, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(r.left() + w * 0.68, r.top() + h * 0.52), h * 0.2, h * 0.2);
    QPainterPath far;
    far.moveTo(r.left(), r.top() + h * 0.72);
    far.lineTo(r.left() + w * 0.22, r.top() + h * 0.48);
    far.lineTo(r.left() + w * 0.42, r.top() + h * 0.66);
    far.lineTo(r.left() + w * 0.6, r.top() + h * 0.5);
    far.lineTo(r.right(), r.top() + h * 0.74);
    far.lineTo(r.right(), r.bottom());
    far.lineTo(r.left(), r.bottom());
    far.closeSubpath();
    // The far ridge is slightly transparent, so the sky and sun show faintly through it; the near
    // hill, drawn after it, is opaque and covers its lower part.
    p.setBrush(QColor(44, 82, 110, 210));
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(r.left(), r.top() + h * 0.86);
    near.cubicTo(r.left() + w * 0.3, r.top() + h * 0.7, r.left() + w * 0.6, r.top() + h * 0.92,
                 r.right(), r.top() + h * 0.8);
    near.lineTo(r.right(), r.bottom());
    near.lineTo(r.left(), r.bottom());
    near.closeSubpath();
    p.setBrush(QColor(22, 48, 66));
    p.drawPath(near);
}

QImage Icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A 4% margin on each side and a corner radius of a fifth of the size; at 16 pixels the tile
    // spans 0.64 to 15.36 with radius 3.2.
    const QRectF r(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    QPainterPath clip = Rounded(r, s * 0.2);
    // Clipping gives the landscape the rounded shape; it is switched off before the outline so the
    // stroke is not cut in half along the edge.
    p.setClipPath(clip);
    DrawLandscape(p, r, false);
    p.setClipping(false);
    // The outline scales with the icon: 1 pixel for sizes up to 48, and 256/48, about 5.3, at the
    // largest.
    p.setPen(QPen(QColor(255, 255, 255, 170), std::max(1.0, s / 48)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
    return img;
}

QImage Logo()
{
    QImage img(240, 72, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The icon is rendered at 112 pixels and drawn into a 56 by 56 box at the left of the logo.
    p.drawImage(QRectF(4, 8, 56, 56), Icon(112));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(34);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(kSteelDark);
    p.drawText(QRectF(68, 6, 172, 46), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lumora"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(kSteel);
    p.drawText(QRectF(70, 46, 170, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("wallpapers, found"));
    return img;
}

// The panel behind the preview, its caption and the four buttons.
QImage Frame()
{
    const QSize size(300, 258);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, size.width() - 2, size.height() - 2);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(66, 96, 122));
    // The dark part of the gradient ends at 0.62 of the height, where the mat's own gradient
    // begins.
    g.setColorAt(0.62, QColor(40, 64, 86));
    g.setColorAt(1, QColor(226, 234, 241));
    p.setPen(QPen(kSteelDark, 1.5));
    p.setBrush(g);
    p.drawPath(Rounded(r, 14));
    // A light mat at the bottom where the caption and the buttons sit.
    QLinearGradient mat(0, size.height() * 0.62, 0, size.height());
    mat.setColorAt(0, QColor(236, 242, 247));
    mat.setColorAt(1, QColor(212, 224, 234));
    p.setPen(Qt::NoPen);
    p.setBrush(mat);
    // On the 258 high frame the mat starts at y 154.8 and is 98.2 high, ending 5 pixels above the
    // bottom, inset 5 from each side.
    p.drawPath(Rounded(QRectF(5, size.height() * 0.6, size.width() - 10, size.height() * 0.4 - 5), 10));
    // A thin highlight along the top edge.
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(Rounded(r.adjusted(2, 2, -2, -2), 12));
    return img;
}

QImage Wait()
{
    // No fill is needed: the landscape's sky covers the whole image before anything else is drawn.
    QImage img(400, 240, QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    DrawLandscape(p, QRectF(0, 0, 400, 240), true);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(22);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 230));
    p.drawText(QRectF(0, 30, 400, 40), Qt::AlignCenter, QStringLiteral("Looking for pictures..."));
    f.setPixelSize(13);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.drawText(QRectF(0, 66, 400, 24), Qt::AlignCenter,
               QStringLiteral("Add a folder or stay online, and Lumora fills this space."));
    return img;
}

// Saves as PNG whatever the extension and reports each file on stdout, so a failed write shows up
// by name.
bool Write(const QImage& img, const QString& path)
{
    const bool ok = img.save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Without an argument the output goes to res under the current directory.
    const QString res = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("res");
    // mkpath also creates missing parents and succeeds when the folder already exists.
    QDir().mkpath(res + "/bitmaps");
    QDir().mkpath(res + "/skins");
    QDir().mkpath(res + "/icons");
    // Using ok &= keeps writing the remaining files after a failure; any failure makes the exit
    // status 1.
    bool ok = true;
    // 140, 142 and 143 are the large button's face, mask and pressed face at 66 by 54; 144 and 146
    // are the small 82 by 26 button pressed and at rest, on the dialog colour.
    ok &= Write(ButtonFace({66, 54}, 12, false, Qt::white), res + "/bitmaps/140.png");
    ok &= Write(ButtonMask({66, 54}, 12), res + "/bitmaps/142.png");
    ok &= Write(ButtonFace({66, 54}, 12, true, Qt::white), res + "/bitmaps/143.png");
    ok &= Write(ButtonFace({82, 26}, 7, true, kDialogFace), res + "/bitmaps/144.png");
    ok &= Write(ButtonFace({82, 26}, 7, false, kDialogFace), res + "/bitmaps/146.png");
    ok &= Write(Logo(), res + "/skins/lumora.png");
    ok &= Write(Frame(), res + "/skins/back.png");
    ok &= Write(Wait(), res + "/skins/wait.png");
    // One icon file per size, named 128-<size>.png.
    for (int size : {16, 32, 48, 64, 128, 256})
        ok &= Write(Icon(size), res + QStringLiteral("/icons/128-%1.png").arg(size));
    return ok ? 0 : 1;
}
