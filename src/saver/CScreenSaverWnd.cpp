// SPDX-License-Identifier: GPL-3.0-or-later
#include "CScreenSaverWnd.h"

#include "Resources.h"
#include "ScreenWallpapers.h"
#include "Trace.h"
#include "X11HostWindow.h"

#include <QCursor>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <random>

namespace {

// Box of the full-screen clock, relative to the bottom-left corner of the
// screen it sits on: 40 px in, 30 px up, 150 x 70.
constexpr int kBoxLeft = 40;
constexpr int kBoxRight = 190;
constexpr int kBoxTop = 100;
constexpr int kBoxBottom = 30;
// Largest jumps of the box, right and up.
constexpr int kJumpX = 1024;
constexpr int kJumpY = 768;
constexpr int kMoveLimit = 5; // |dx| + |dy| beyond this ends the saver

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

// The font itself when the text fits the width; smaller steps of it when it
// would be cut off (long month and day names in some languages).
QFont FittingFont(QFont font, const QString& text, int width)
{
    int px = font.pixelSize();
    while (px > 7 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(--px);
    return font;
}

// The saver's own draws. The library seeds its generator with the current
// second before the folder draw and again before the image draw, so both
// take the same first value: with two sources, only every other picture of
// a folder could ever come first. Seeded once from the system instead and
// never restarted, the draws run on as one sequence, so any picture can
// open the show and the folder and image draws no longer follow each other.
class CFreeRunningRandom : public CRandomGenerator {
public:
    CFreeRunningRandom() { CRandomGenerator::Seed(std::random_device {}()); }
    void Seed(uint32_t) override {}
};

} // namespace

CScreenSaverWnd::CScreenSaverWnd(lumora::IClock& clock, CRandomGenerator* random, Options options)
    : ownRandom_(random ? nullptr : std::make_unique<CFreeRunningRandom>())
    , random_(random ? random : ownRandom_.get())
    , library(clock, random_)
    , clock_(clock)
    , options_(std::move(options))
{
    getCursorPos = [] { return QCursor::pos(); };
    setCursorPos = [](QPoint p) { QCursor::setPos(p); };
    timer_.setInterval(TIMER_PERIOD_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(TIMER_STEP); });
}

CScreenSaverWnd::~CScreenSaverWnd()
{
    timer_.stop();
    if (hostWindow_) {
        // Ours goes first, so the stand-in of the other program's window has
        // no child left. When that window is already gone the X server
        // answers with errors, which Qt only reports.
        destroy();
        setParent(nullptr);
        delete hostWindow_;
    }
}

bool CScreenSaverWnd::Create(uint64_t previewParent)
{
    if (previewParent != 0)
        return CreateChild(previewParent, Mode::Preview);

    // One window over the whole virtual desktop, stretched per monitor.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return false;
    const QRect all = primary->virtualGeometry();
    std::vector<QRect> screens;
    int primaryIndex = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s == primary)
            primaryIndex = int(screens.size());
        screens.push_back(s->geometry().translated(-all.topLeft()));
    }
    SetScreens(std::move(screens), primaryIndex);
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
    setGeometry(all);
    setCursor(Qt::BlankCursor);
    OnCreate(Mode::FullScreen);
    show();
    requestActivate();
    return true;
}

bool CScreenSaverWnd::CreateHosted(uint64_t hostWindow)
{
    return CreateChild(hostWindow, Mode::Hosted);
}

bool CScreenSaverWnd::CreateChild(uint64_t parent, Mode mode)
{
    auto host = std::make_unique<lumora::X11HostWindow>(parent);
    if (!host->Start()) {
        lumora::Trace("Window %llu cannot hold the screen saver", static_cast<unsigned long long>(parent));
        return false;
    }
    QWindow* foreign = QWindow::fromWinId(WId(parent));
    if (!foreign)
        return false;
    host_ = std::move(host);
    hostWindow_ = foreign;
    connect(host_.get(), &lumora::X11HostWindow::resized, this, [this](QSize size) {
        resize(size);
        update();
    });
    connect(host_.get(), &lumora::X11HostWindow::hostDestroyed, this, [this] { OnDestroy(); });
    setParent(foreign);
    setGeometry(QRect(QPoint(0, 0), host_->Size()));
    OnCreate(mode);
    show();
    return true;
}

void CScreenSaverWnd::OnCreate(Mode mode)
{
    mode_ = mode;
    isPreview = mode == Mode::Preview;
    const std::string settings =
        options_.settingsPath.empty() ? CWallpaperLibrary::DefaultSettingsPath() : options_.settingsPath;
    if (!library.Load(settings))
        lumora::Trace("No settings in %s: the saver runs with the defaults", settings.c_str());
    screensMode_ = lumora::ScreenWallpapers::StoredMode();
    // The first step always changes the image (saverChangeTime is 0), so the
    // first picture is there before the first paint.
    if (options_.startTimer)
        timer_.start();
    OnTimer(TIMER_STEP);
    UpdateTexts();

    dateFont = DialogFont();
    dateFont.setPixelSize(12);
    dateFont.setWeight(QFont::Thin);
    timeFont = QFont(QStringLiteral("Arial"));
    timeFont.setStyleHint(QFont::SansSerif);
    timeFont.setPixelSize(24);
    timeFont.setWeight(QFont::Bold);
}

void CScreenSaverWnd::UpdateTexts()
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(clock_.Now());
    const QLocale locale = QLocale::system();
    dateText = locale.toString(now.date(), QStringLiteral("dddd d MMMM yyyy"));
    timeText = locale.toString(now.time(), QStringLiteral("HH:mm"));
}

void CScreenSaverWnd::OnTimer(int id)
{
    if (id != TIMER_STEP)
        return;
    UpdateTexts();
    const int64_t elapsed = int64_t(uint32_t(clock_.Now())) - int64_t(library.saverChangeTime);
    if (elapsed > library.saverIntervalSec) {
        // An empty folder (the download folder before any search) gives way
        // to the next ones, as in the changer; when no source has anything
        // new, the same image is loaded again.
        library.PickNextImage();
        const std::string& file = library.GetCurrentImage();
        // Decoded only as large as the largest screen needs: a 12-megapixel
        // photo then costs a quarter of the time and memory on a common screen.
        const QSize need = LargestTarget();
        if (!file.empty() && image.LoadToCover(file, library.FormatOfCurrentImage(), need.width(), need.height())) {
            scaled_.clear();
            KeepOnlyTheSizeDrawn(need);
            pictureFile_ = file;
            pictureFormat_ = library.FormatOfCurrentImage();
            pictureDropped_ = false;
        }
        PickOtherScreens();
        library.saverChangeTime = uint32_t(clock_.Now());
        underBox_ = QImage();
        boxStep_ = false;
        paintedWhole_ = false;
    } else if (pictureDropped_ || (paintedWhole_ && MovesOnlyTheBox())) {
        // Not at the first paint: a window being shown is often painted
        // whole twice. By the first step the window holds the picture.
        image.Destroy();
        scaled_.clear();
        pictureDropped_ = true;
        // Without a clock nothing on the screen changes.
        if (library.showClock)
            StepTheBox();
        return;
    }
    // A raster window repaints on an update request only what is marked
    // dirty; update() marks the whole window, requestUpdate() alone nothing.
    update();
}

QRect CScreenSaverWnd::BoxRect() const
{
    return QRect(drawRect.left() + kBoxLeft, drawRect.bottom() + 1 - kBoxTop, kBoxRight - kBoxLeft,
                 kBoxTop - kBoxBottom);
}

void CScreenSaverWnd::StepTheBox()
{
    if (!boxStep_)
        oldBox_ = BoxRect();
    std::vector<QRect> screens = screens_;
    if (mode_ == Mode::Hosted || screens.empty())
        screens = {QRect(QPoint(0, 0), size())};
    drawRect = MovedClockRect(screens[size_t(primary_) < screens.size() ? size_t(primary_) : 0]);
    boxStep_ = true;
    update(oldBox_);
    update(BoxRect());
}

QImage* CScreenSaverWnd::WindowPixels()
{
    // The backing store's own pixels, where it keeps them in an image.
    QPaintDevice* device = redirected(nullptr);
    return device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
}

void CScreenSaverWnd::PaintTheBoxStep(QPainter& painter)
{
    painter.drawImage(underBoxRect_.topLeft(), underBox_);
    const QRect box = BoxRect();
    underBox_ = WindowPixels()->copy(box);
    underBoxRect_ = box;
    oldBox_ = QRect();
    DrawBox(painter, box, true);
}

bool CScreenSaverWnd::ReloadPicture()
{
    const QSize need = LargestTarget();
    if (pictureFile_.empty() || !image.LoadToCover(pictureFile_, pictureFormat_, need.width(), need.height()))
        return false;
    scaled_.clear();
    KeepOnlyTheSizeDrawn(need);
    pictureDropped_ = false;
    return true;
}

// The decoded picture is replaced by its stretch to the largest target, in
// full colour, which is also what DrawImage makes of it there: the saver
// then holds one screen's worth of pixels, not the decode's.
void CScreenSaverWnd::KeepOnlyTheSizeDrawn(const QSize& target)
{
    const QImage& picture = image.Picture();
    if (target.isEmpty() || picture.size() == target)
        return;
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage colour = picture.format() == QImage::Format_Indexed8 || picture.format() == QImage::Format_Mono ||
                            picture.format() == QImage::Format_MonoLSB
                        ? picture.convertToFormat(format)
                        : picture;
    QImage stretched = colour.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
    colour = QImage();
    image.SetPicture(std::move(stretched));
}

QSize CScreenSaverWnd::LargestTarget() const
{
    // The full-screen window spans every monitor and draws the picture on
    // each; the other modes draw it over the whole window.
    QSize largest = mode_ == Mode::FullScreen && !screens_.empty() ? QSize(0, 0) : size();
    if (mode_ == Mode::FullScreen)
        for (const QRect& s : screens_)
            largest = largest.expandedTo(s.size());
    return largest * devicePixelRatio();
}

void CScreenSaverWnd::SetScreens(std::vector<QRect> screens, int primary)
{
    screens_ = std::move(screens);
    primary_ = (primary >= 0 && primary < int(screens_.size())) ? primary : 0;
    PickOtherScreens();
}

void CScreenSaverWnd::PickOtherScreens()
{
    screenImages_.clear();
    if (screensMode_ != lumora::ScreensMode::PerScreen || mode_ != Mode::FullScreen || screens_.size() < 2
        || library.GetCurrentImage().empty())
        return;
    std::vector<lumora::MonitorInfo> monitors;
    for (size_t i = 0; i < screens_.size(); ++i) {
        const QRect& r = screens_[i];
        monitors.push_back({"", r.x(), r.y(), r.width(), r.height(), 1.0, int(i) == primary_});
    }
    const std::string current = library.GetCurrentImage();
    const std::vector<std::string> picks = picker_.PickOthers(library, monitors, current);
    screenImages_.resize(screens_.size());
    for (size_t i = 0; i < picks.size(); ++i) {
        if (int(i) != primary_ && picks[i] != current)
            screenImages_[i].Load(picks[i], CWallpaperLibrary::FormatOfFile(picks[i]));
    }
    scaled_.clear();
}

QImage CScreenSaverWnd::Render(const QSize& size)
{
    QImage out(size, QImage::Format_RGB32);
    QPainter painter(&out);
    PaintSaver(painter, size);
    return out;
}

void CScreenSaverWnd::PaintSaver(QPainter& painter, const QSize& size)
{
    PaintSaver(painter, size, {});
}

void CScreenSaverWnd::PaintSaver(QPainter& painter, const QSize& size,
                                 const std::function<void(const QRect&)>& beforeBox)
{
    const QRect whole(QPoint(0, 0), size);
    // Nothing of what was on the screen shows through, before the first
    // picture or around a transparent one.
    painter.fillRect(whole, Qt::black);

    if (mode_ == Mode::Preview) {
        drawRect = whole;
        DrawImage(painter, drawRect);
        const int bw = MulDiv(drawRect.width(), 150, 1024);
        const int bh = MulDiv(drawRect.height(), 70, 768);
        const QRect box(drawRect.left() + 10, drawRect.bottom() + 1 - bh - 10, bw, bh);
        DrawBox(painter, box, bw >= 150 && bh >= 70);
        return;
    }

    std::vector<QRect> screens = screens_;
    if (mode_ == Mode::Hosted || screens.empty())
        screens = {whole};
    if (screensMode_ == lumora::ScreensMode::Span && screens.size() > 1) {
        // One picture over the whole desktop, each monitor showing its part.
        QRect all;
        for (const QRect& s : screens)
            all = all.united(s);
        painter.save();
        QRegion shown;
        for (const QRect& s : screens)
            shown += s;
        painter.setClipRegion(shown);
        DrawImage(painter, all);
        painter.restore();
    } else {
        for (size_t i = 0; i < screens.size(); ++i) {
            const bool own = i < screenImages_.size() && !screenImages_[i].IsEmpty();
            DrawImage(painter, screens[i], own ? &screenImages_[i] : nullptr);
        }
    }
    drawRect = MovedClockRect(screens[size_t(primary_) < screens.size() ? size_t(primary_) : 0]);
    if (!library.showClock)
        return;
    const QRect box = BoxRect();
    if (beforeBox)
        beforeBox(box);
    DrawBox(painter, box, true);
}

// The screen's rectangle moved by the random jump of the clock: up to 1023 px
// right and 767 px up, but never so far that the box leaves the screen.
QRect CScreenSaverWnd::MovedClockRect(const QRect& screen)
{
    const int r1 = random_->Next();
    const int r2 = random_->Next();
    const int rangeX = std::clamp(screen.width() - kBoxRight + 1, 1, kJumpX);
    const int rangeY = std::clamp(screen.height() - kBoxTop + 1, 1, kJumpY);
    return screen.translated(r2 % rangeX, -(r1 % rangeY));
}

void CScreenSaverWnd::DrawImage(QPainter& painter, const QRect& target, const CImage* source)
{
    const CImage& shown = source ? *source : image;
    if (shown.IsEmpty() || target.isEmpty())
        return;
    const QImage& picture = shown.Picture();
    auto it = std::find_if(scaled_.begin(), scaled_.end(), [&](const Scaled& s) {
        return s.source == picture.cacheKey() && s.picture.size() == target.size();
    });
    if (it == scaled_.end()) {
        const QImage::Format format =
            picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        // Stretched in full colour: a 1-bit or 8-bit palette picture is
        // converted first (stretched by its palette it was seen as noise on
        // a user's screen). Full-colour pictures are scaled as they are, so
        // a large photo is not copied once more.
        const bool palette = picture.format() == QImage::Format_Mono || picture.format() == QImage::Format_MonoLSB ||
                             picture.format() == QImage::Format_Indexed8;
        QImage stretched = (palette ? picture.convertToFormat(format) : picture)
                               .scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.push_back({picture.cacheKey(), stretched.convertToFormat(format)});
        it = scaled_.end() - 1;
    }
    // Alpha and the transparent colour blend over the black below.
    painter.drawImage(target.topLeft(), it->picture);
}

void CScreenSaverWnd::DrawBox(QPainter& painter, const QRect& box, bool withTexts)
{
    painter.save();
    // A one-pixel black frame around a white fill, the outer edge on the box.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::white);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    if (withTexts) {
        const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(Qt::white);
        painter.setFont(FittingFont(dateFont, dateText, box.width() - 4));
        painter.drawText(QRect(box.left(), box.top(), box.width(), 30), flags, dateText);
        painter.setFont(FittingFont(timeFont, timeText, box.width() - 4));
        painter.drawText(QRect(box.left(), box.top() + 20, box.width(), box.height() - 20), flags, timeText);
    }
    painter.restore();
}

void CScreenSaverWnd::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    const QRect whole(QPoint(0, 0), size());
    const bool stepOnly = boxStep_ && !underBox_.isNull() && WindowPixels()
        && !QRegion(whole).subtracted(e->region()).isEmpty();
    boxStep_ = false;
    if (stepOnly) {
        PaintTheBoxStep(painter);
        return;
    }
    if (pictureDropped_)
        ReloadPicture();
    underBox_ = QImage();
    QImage* pixels = WindowPixels();
    PaintSaver(painter, size(), [&](const QRect& box) {
        if (pixels) {
            underBox_ = pixels->copy(box);
            underBoxRect_ = box;
        }
    });
    paintedWhole_ = true;
}

// Only where the window holds its pixels one for one and a reload gives the
// same picture: not in the preview, whose box never moves, nor with a
// picture of its own on each screen, which a reload would pick anew.
bool CScreenSaverWnd::MovesOnlyTheBox() const
{
    const bool ownPictures = std::any_of(screenImages_.begin(), screenImages_.end(),
                                         [](const CImage& i) { return !i.IsEmpty(); });
    return mode_ != Mode::Preview && !ownPictures && devicePixelRatio() == 1 && !pictureFile_.empty()
        && !image.IsEmpty() && (!library.showClock || !underBox_.isNull());
}

void CScreenSaverWnd::exposeEvent(QExposeEvent* e)
{
    QRasterWindow::exposeEvent(e);
    // Keys and the mouse come to the saver wherever the focus was.
    if (mode_ == Mode::FullScreen && isExposed() && !grabbed_) {
        requestActivate();
        grabbed_ = setKeyboardGrabEnabled(true);
        setMouseGrabEnabled(true);
    }
}

void CScreenSaverWnd::CheckCursor()
{
    if (mode_ != Mode::FullScreen)
        return;
    const QPoint p = getCursorPos();
    if (!firstCursorKnown_) {
        firstCursorPos_ = p;
        firstCursorKnown_ = true;
        return;
    }
    if (std::abs(p.x() - firstCursorPos_.x()) + std::abs(p.y() - firstCursorPos_.y()) > kMoveLimit)
        PostClose();
}

void CScreenSaverWnd::OnMouseMove()
{
    CheckCursor();
}

void CScreenSaverWnd::OnDeactivate()
{
    CheckCursor();
}

void CScreenSaverWnd::OnKeyDown()
{
    if (mode_ == Mode::FullScreen)
        PostClose();
}

void CScreenSaverWnd::OnButtonDown()
{
    if (mode_ != Mode::FullScreen)
        return;
    NudgeCursor();
    PostClose();
}

// A small move of the cursor as the saver goes, so that the desktop notices
// the user is back; left instead of right where the cursor cannot move right.
void CScreenSaverWnd::NudgeCursor()
{
    const QPoint p = getCursorPos();
    setCursorPos(QPoint(p.x() + 1, p.y() + 1));
    const QPoint q = getCursorPos();
    const int x = (q.x() != p.x() + 1 && q.y() != p.y() + 1) ? p.x() - 1 : p.x() + 1;
    setCursorPos(QPoint(x, p.y() - 1));
}

void CScreenSaverWnd::keyPressEvent(QKeyEvent*)
{
    OnKeyDown();
}

void CScreenSaverWnd::mousePressEvent(QMouseEvent*)
{
    OnButtonDown();
}

void CScreenSaverWnd::mouseMoveEvent(QMouseEvent*)
{
    OnMouseMove();
}

void CScreenSaverWnd::focusOutEvent(QFocusEvent* e)
{
    QRasterWindow::focusOutEvent(e);
    OnDeactivate();
}

void CScreenSaverWnd::PostClose()
{
    if (closePosted_)
        return;
    closePosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            close();
            OnDestroy(); // a window that was never shown gets no close event
        },
        Qt::QueuedConnection);
}

void CScreenSaverWnd::closeEvent(QCloseEvent* e)
{
    QRasterWindow::closeEvent(e);
    OnDestroy();
}

void CScreenSaverWnd::OnDestroy()
{
    if (ended_)
        return;
    ended_ = true;
    timer_.stop();
    emit ended();
}
