// SPDX-License-Identifier: GPL-3.0-or-later
#include "CGradientLabel.h"
#include "CPreviewWnd.h"
#include "CSkinButton.h"
#include "Resources.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A mask from rows of text: '#' black (inside), '.' white (outside).
QImage MaskFromRows(const std::vector<std::string>& rows)
{
    // The width comes from the first row, so every row must be that long and at least one row must
    // exist.
    QImage img(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, rows[y][x] == '#' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

// Rebuilds text rows from a region by testing each pixel, the inverse of MaskFromRows, so a round
// trip can be compared as strings.
std::vector<std::string> RegionRows(const QRegion& region, QSize size)
{
    std::vector<std::string> rows(size.height(), std::string(size.width(), '.'));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (region.contains(QPoint(x, y)))
                rows[y][x] = '#';
    return rows;
}

// The name labels a failing case in the test output.
struct MaskCase {
    const char* name;
    std::vector<std::string> rows;
};

// The button that caused the event is always the left one; `buttons` is the state held during the
// event, NoButton on release.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Grabs the whole widget as rendered, so the pixel shows what painting produced for the current
// state.
QColor Pixel(QWidget& w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}

// Each channel may differ by the tolerance, which allows for small colour changes in rendering.
bool Near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(SkinButtonShape, RegionMatchesTheMaskExactly)
{
    // Each case puts a run edge at a row end, row start or mid-row, where a run-based builder can
    // go one pixel wrong.
    const MaskCase cases[] = {
        {"black last pixel, next row starts white", {"..##", "....", "##.."}},
        {"white last column ends a run before it", {"###.", ".##.", "###."}},
        {"runs split inside a row", {"#.#.#", "#####"}},
        {"single pixel", {"#"}},
        {"all inside", {"##", "##"}},
    };
    for (const auto& c : cases) {
        const QImage mask = MaskFromRows(c.rows);
        const QRegion r = CSkinButton::BuildShapeRegion(mask, qRgb(255, 255, 255));
        EXPECT_EQ(RegionRows(r, mask.size()), c.rows) << c.name;
    }
    // A null image yields an empty region rather than a shape.
    EXPECT_TRUE(CSkinButton::BuildShapeRegion(QImage(), qRgb(255, 255, 255)).isEmpty());
}

// With no inside pixel in the mask, the button gets no mask at all and stays a plain rectangle.
TEST(SkinButtonShape, AllWhiteMaskLeavesTheButtonRectangular)
{
    CSkinButton b;
    b.resize(30, 20);
    const QImage face(4, 3, QImage::Format_RGB32);
    b.SetFaces(face, face, {}, {}, {}, MaskFromRows({"....", "....", "...."}), 0, 0, 0);
    EXPECT_TRUE(b.mask().isEmpty());
    EXPECT_TRUE(b.GetShapeRegion().isEmpty());
}

TEST(SkinButtonShape, MainPanelFacesGiveA66By54ShapedButton)
{
    CSkinButton b;
    b.resize(120, 90);
    // LoadFaces sizes the button to its bitmaps, overriding the 120 x 90 set just before.
    b.LoadFaces(140, 143, 0, 0, 0, 142, 0, 0, 0);
    EXPECT_EQ(b.size(), QSize(66, 54));
    EXPECT_FALSE(b.mask().isEmpty());
    // Rounded corners are outside, the middle inside.
    EXPECT_FALSE(b.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(b.mask().contains(QPoint(33, 27)));
}

TEST(SkinButtonResources, BitmapsHaveTheirSizes)
{
    EXPECT_EQ(LoadBitmapResource(140).size(), QSize(66, 54));
    EXPECT_EQ(LoadBitmapResource(142).size(), QSize(66, 54));
    // This bitmap is one bit deep, unlike the faces; an unknown id gives a null image.
    EXPECT_EQ(LoadBitmapResource(142).depth(), 1);
    EXPECT_EQ(LoadBitmapResource(143).size(), QSize(66, 54));
    EXPECT_EQ(LoadBitmapResource(144).size(), QSize(82, 26));
    EXPECT_EQ(LoadBitmapResource(146).size(), QSize(82, 26));
    EXPECT_TRUE(LoadBitmapResource(999).isNull());
    EXPECT_FALSE(LoadIconResource(128).isNull());
}

TEST(SkinButtonKind, StyleDecidesTheKind)
{
    const struct {
        int style;
        CSkinButton::Kind kind;
    } cases[] = {
        {CSkinButton::BS_PUSHBUTTON, CSkinButton::KIND_PUSH},
        {CSkinButton::BS_DEFPUSHBUTTON, CSkinButton::KIND_PUSH},
        {CSkinButton::BS_AUTOCHECKBOX, CSkinButton::KIND_TOGGLE},
        {CSkinButton::BS_AUTORADIOBUTTON, CSkinButton::KIND_RADIO},
    };
    for (const auto& c : cases) {
        CSkinButton b;
        b.PreSubclassWindow(c.style);
        EXPECT_EQ(b.GetKind(), c.kind) << c.style;
        // The same bits are expected set for every style, push, check box or radio alike.
        EXPECT_EQ(b.GetStyle() & 0x0B, 0x0B);
    }
}

TEST(SkinButtonCheck, PushKindStaysOffToggleFlipsOnReleaseAndSpace)
{
    CSkinButton push;
    // A push button ignores SetCheck.
    push.SetCheck(true);
    EXPECT_FALSE(push.GetCheck());

    CSkinButton toggle;
    toggle.PreSubclassWindow(CSkinButton::BS_AUTOCHECKBOX);
    toggle.resize(40, 20);
    toggle.show();
    // The check flips on the release, not the press; the space key then flips it back.
    SendMouse(&toggle, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    SendMouse(&toggle, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    EXPECT_TRUE(toggle.GetCheck());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&toggle, &space);
    EXPECT_FALSE(toggle.GetCheck());
}

TEST(SkinButtonCheck, RadioUnchecksTheOthersOfItsGroupByPostedMessages)
{
    QWidget parent;
    CSkinButton a(&parent), b(&parent), c(&parent), other(&parent);
    for (CSkinButton* r : {&a, &b, &c, &other}) {
        r->PreSubclassWindow(CSkinButton::BS_AUTORADIOBUTTON);
        r->setProperty("dialogGroup", 1);
    }
    // Set after the loop, so only `other` leaves group 1.
    other.setProperty("dialogGroup", 2);
    other.SetCheck(true);
    a.SetCheck(true);
    QApplication::processEvents();
    // Checking b only posts the unchecking of a, so a stays checked until events are processed.
    b.SetCheck(true);
    EXPECT_TRUE(a.GetCheck()) << "unchecked only when the posted message arrives";
    QApplication::processEvents();
    EXPECT_FALSE(a.GetCheck());
    EXPECT_TRUE(b.GetCheck());
    EXPECT_FALSE(c.GetCheck());
    EXPECT_TRUE(other.GetCheck()) << "another group is left alone";
}

TEST(SkinButtonPress, DragOffAndBackShowsPressedOnlyOverTheButtonAndReleaseOutsideSendsNoClick)
{
    CSkinButton b;
    b.resize(66, 54);
    b.LoadFaces(140, 143, 0, 0, 0, 142, 0, 0, 0);
    b.show();
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    SendMouse(&b, QEvent::MouseButtonPress, {33, 27}, Qt::LeftButton);
    EXPECT_TRUE(b.isDown());
    EXPECT_TRUE(b.IsPressTracking());
    SendMouse(&b, QEvent::MouseMove, {200, 200}, Qt::LeftButton);
    EXPECT_FALSE(b.isDown());
    // Inside the rectangle but outside the mask, so the button is still not shown pressed.
    SendMouse(&b, QEvent::MouseMove, {1, 1}, Qt::LeftButton); // a cut-off corner
    EXPECT_FALSE(b.isDown());
    SendMouse(&b, QEvent::MouseMove, {30, 30}, Qt::LeftButton);
    EXPECT_TRUE(b.isDown());
    SendMouse(&b, QEvent::MouseMove, {200, 200}, Qt::LeftButton);
    // Releasing away from the button ends press tracking without a click. The plain click after it
    // shows that tracking was reset.
    SendMouse(&b, QEvent::MouseButtonRelease, {200, 200}, Qt::NoButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(b.IsPressTracking());
    SendMouse(&b, QEvent::MouseButtonPress, {33, 27}, Qt::LeftButton);
    SendMouse(&b, QEvent::MouseButtonRelease, {33, 27}, Qt::NoButton);
    EXPECT_EQ(clicks, 1);
}

TEST(SkinButtonPaint, FacesByState)
{
    QImage normal(20, 10, QImage::Format_RGB32), down(20, 10, QImage::Format_RGB32),
        over(20, 10, QImage::Format_RGB32);
    normal.fill(QColor(200, 0, 0));
    down.fill(QColor(0, 200, 0));
    over.fill(QColor(0, 0, 200));
    CSkinButton b;
    // The faces are 20 x 10 on a 40 x 20 button; the pixel checked at 39,19 proves the face is
    // stretched to fill it.
    b.SetFaces(normal, down, over, {}, {}, {}, 1, 0, 0);
    b.resize(40, 20);
    b.show();
    EXPECT_TRUE(Near(Pixel(b, 1, 1), QColor(200, 0, 0)));
    b.setDown(true);
    EXPECT_TRUE(Near(Pixel(b, 1, 1), QColor(0, 200, 0)));
    b.setDown(false);
    // A move with no button held is enough to start hovering and show the hover face.
    SendMouse(&b, QEvent::MouseMove, {5, 5}, Qt::NoButton);
    EXPECT_TRUE(b.IsHovering());
    EXPECT_TRUE(Near(Pixel(b, 1, 1), QColor(0, 0, 200)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    EXPECT_FALSE(b.IsHovering());
    // Disabled without a disabled face: the normal face.
    b.setEnabled(false);
    EXPECT_TRUE(Near(Pixel(b, 1, 1), QColor(200, 0, 0)));
    // Stretched: the whole 40 x 20 button is the face.
    b.setEnabled(true);
    EXPECT_TRUE(Near(Pixel(b, 39, 19), QColor(200, 0, 0)));
}

TEST(GradientLabelPaint, GradientTextAndFallback)
{
    CGradientLabel label;
    label.resize(200, 20);
    label.startColour = QColor(37, 100, 139);
    label.endColour = QColor(240, 240, 240);
    label.textColour = QColor(255, 255, 0);
    label.SetText(QStringLiteral("WWWWWWWW"));
    QImage img = label.grab().toImage();
    EXPECT_TRUE(Near(img.pixelColor(0, 0), QColor(37, 100, 139)));
    EXPECT_TRUE(Near(img.pixelColor(199, 0), QColor(240, 240, 240)));
    // Left-aligned after the 10-pixel indent: nothing of the text before it.
    bool yellowBeforeIndent = false, yellow = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x) {
            const QColor c = img.pixelColor(x, y);
            // Yellow text over a blue-to-grey gradient is told apart by high red and green with
            // low blue.
            const bool isYellow = c.red() > 200 && c.green() > 200 && c.blue() < 80;
            yellow = yellow || isYellow;
            yellowBeforeIndent = yellowBeforeIndent || (isYellow && x < 10);
        }
    EXPECT_TRUE(yellow);
    EXPECT_FALSE(yellowBeforeIndent);

    // Without the gradient the corner no longer takes the start colour.
    label.gradientAvailable = false;
    img = label.grab().toImage();
    EXPECT_FALSE(Near(img.pixelColor(0, 0), QColor(37, 100, 139)));
}

// A text wider than the label ends in an ellipsis, with the whole of it as
// the tooltip; one that fits has none.
TEST(GradientLabelPaint, ALongTextIsElidedAndWholeInTheTooltip)
{
    CGradientLabel label;
    label.resize(120, 20);
    const QString longText = QStringLiteral("No picture yet: add a folder on My local images");
    label.SetText(longText);
    EXPECT_FALSE(label.Fits(longText));
    // The tooltip is set while painting, so each check grabs a frame first.
    label.grab();
    EXPECT_EQ(label.toolTip(), longText);
    label.SetText(QStringLiteral("Connected"));
    EXPECT_TRUE(label.Fits(label.GetText()));
    label.grab();
    EXPECT_TRUE(label.toolTip().isEmpty());
}

TEST(GradientLabelPaint, LongCentredTextStaysOnOneLineInsideTheLabel)
{
    QWidget parent;
    parent.resize(300, 60);
    parent.setStyleSheet("background: rgb(0, 255, 0)");
    CGradientLabel label(&parent);
    // The label covers x 50 to 149 and y 20 to 35; rows 10 and 40 lie outside it, as do columns 49
    // and 150 on its middle row 28.
    label.setGeometry(50, 20, 100, 16);
    label.centred = true;
    label.startColour = label.endColour = QColor(230, 230, 230);
    label.textColour = QColor(0, 0, 0);
    label.SetText(QStringLiteral("a-very-long-file-name-that-does-not-fit-anywhere.jpg"));
    const QImage img = parent.grab().toImage();
    for (int x = 0; x < 300; ++x)
        for (int y : {10, 40}) // above and below the label: untouched
            EXPECT_TRUE(Near(img.pixelColor(x, y), QColor(0, 255, 0))) << x << "," << y;
    EXPECT_TRUE(Near(img.pixelColor(49, 28), QColor(0, 255, 0)));
    EXPECT_TRUE(Near(img.pixelColor(150, 28), QColor(0, 255, 0)));
    bool dark = false;
    for (int x = 50; x < 150; ++x)
        dark = dark || img.pixelColor(x, 28).lightness() < 100;
    EXPECT_TRUE(dark);
}

TEST(PreviewWndPaint, StretchesTheWholeImageAndDrawsNothingWhenEmpty)
{
    QWidget parent;
    parent.resize(120, 60);
    parent.setStyleSheet("background: rgb(0, 255, 0)");
    CPreviewWnd preview(&parent);
    preview.setGeometry(10, 10, 100, 40);
    QImage img = parent.grab().toImage();
    // With no picture set, nothing is painted and the parent's green shows through.
    EXPECT_TRUE(Near(img.pixelColor(60, 30), QColor(0, 255, 0))) << "empty image: background shows";

    QImage picture(2, 1, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 0, 255));
    preview.image.SetPicture(picture);
    img = parent.grab().toImage();
    // The preview spans x 10 to 109 and y 10 to 49. The 2 x 1 picture stretches to fill it, so the
    // left half is red top to bottom (11,11 and 11,48), the right half blue, and 5,5 stays green.
    EXPECT_TRUE(Near(img.pixelColor(11, 11), QColor(255, 0, 0)));
    EXPECT_TRUE(Near(img.pixelColor(11, 48), QColor(255, 0, 0)));
    EXPECT_TRUE(Near(img.pixelColor(108, 11), QColor(0, 0, 255)));
    EXPECT_TRUE(Near(img.pixelColor(5, 5), QColor(0, 255, 0)));
}
