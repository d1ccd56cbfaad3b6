// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CImage.h"
#include "CRandomGenerator.h"
#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "ScreenPicker.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRasterWindow>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora {
class X11HostWindow;
}

struct ScreenSaverOptions {
    std::string settingsPath; // empty: the default settings file
    bool startTimer = true;   // tests step the timer by hand
};

// The screen saver: the user's images one at a time, stretched over the
// window, changed every saverIntervalSec seconds, with a small white box
// holding the date and the time. Full screen it covers every monitor and
// ends on a key, a mouse button or a move of the mouse; as a preview, or
// inside the window a host screen saver gives it, it ends when that window
// goes. It reads the settings once and never writes them.
class CScreenSaverWnd : public QRasterWindow {
    Q_OBJECT
    // First, since the library below is built with the generator.
    std::unique_ptr<CRandomGenerator> ownRandom_;
    CRandomGenerator* random_;

public:
    enum { TIMER_STEP = 1, TIMER_PERIOD_MS = 2000 };
    enum class Mode {
        FullScreen, // a window of our own over every monitor
        Preview,    // a child of a preview pane: small box, no ending rules
        Hosted,     // a child of the window a host screen saver gives: full-screen drawing
    };

    using Options = ScreenSaverOptions;

    // `random` may be null for the library's own generator; it must outlive the window.
    explicit CScreenSaverWnd(lumora::IClock& clock = lumora::DefaultClock(), CRandomGenerator* random = nullptr,
                             Options options = {});
    ~CScreenSaverWnd() override;

    // With a preview parent (an X window id): drawn inside it as a preview.
    // With 0: full screen. False when the window cannot be made.
    bool Create(uint64_t previewParent);
    // Full-screen drawing inside a window that a host screen saver gives.
    bool CreateHosted(uint64_t hostWindow);

    // The creation steps that need no window: settings read, timer started,
    // first image chosen and loaded, texts and fonts made.
    void OnCreate(Mode mode);
    // The 2-second step: texts refreshed, image changed when due, repaint.
    void OnTimer(int id);
    // Draws the whole window; tests and benchmarks draw into an image.
    void PaintSaver(QPainter& painter, const QSize& size);
    QImage Render(const QSize& size);

    // The input rules; they apply full screen only.
    void OnMouseMove();
    void OnDeactivate();
    void OnKeyDown();
    void OnButtonDown();

    // The monitors in window coordinates, and which one is the primary; the
    // image is stretched over each, the box sits on the primary one.
    void SetScreens(std::vector<QRect> screens, int primary);

    Mode GetMode() const { return mode_; }
    bool IsClosePosted() const { return closePosted_; }
    bool HasEnded() const { return ended_; }

    // The cursor, replaceable for tests.
    std::function<QPoint()> getCursorPos;
    std::function<void(QPoint)> setCursorPos;

    // Members, as tests see them.
    bool isPreview = false;
    QFont dateFont;
    QFont timeFont;
    CWallpaperLibrary library;
    QString timeText;
    QString dateText;
    CImage image;
    QRect drawRect;

signals:
    // The window is gone: the program ends.
    void ended();

protected:
    void paintEvent(QPaintEvent* e) override;
    void exposeEvent(QExposeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool CreateChild(uint64_t parent, Mode mode);
    void UpdateTexts();
    void CheckCursor();
    void NudgeCursor();
    void PostClose();
    void OnDestroy();
    // `picture` null: the current image.
    void DrawImage(QPainter& painter, const QRect& target, const CImage* picture = nullptr);
    // Under "A picture for each screen": the other monitors' pictures for
    // the current image, picked from the cycle as the changer does.
    void PickOtherScreens();
    void DrawBox(QPainter& painter, const QRect& box, bool withTexts);
    // PaintSaver, with `beforeBox` called once the pictures are drawn and
    // before the clock box is, with the box's place.
    void PaintSaver(QPainter& painter, const QSize& size, const std::function<void(const QRect&)>& beforeBox);
    QRect MovedClockRect(const QRect& screen);
    // The largest rectangle the picture is stretched over, in pixels.
    QSize LargestTarget() const;
    void KeepOnlyTheSizeDrawn(const QSize& target);

    lumora::IClock& clock_;
    Options options_;
    Mode mode_ = Mode::FullScreen;
    QTimer timer_;
    bool firstCursorKnown_ = false;
    QPoint firstCursorPos_;
    bool closePosted_ = false;
    bool ended_ = false;
    bool grabbed_ = false;
    std::vector<QRect> screens_;
    int primary_ = 0;
    lumora::ScreensMode screensMode_ = lumora::ScreensMode::Same;
    lumora::ScreenPicker picker_;
    std::vector<CImage> screenImages_; // by screen; the primary's stays empty
    // The picture stretched to each target size, so a repaint only copies.
    struct Scaled {
        qint64 source = 0;
        QImage picture;
    };
    std::vector<Scaled> scaled_;
    std::unique_ptr<lumora::X11HostWindow> host_;
    QWindow* hostWindow_ = nullptr;

    // Once the whole window is painted, the window keeps the picture and
    // the saver only what lies under the clock box: a step that only moves
    // the box puts those pixels back and takes the ones under its new place.
    // A full repaint (an expose) decodes the picture again.
    bool MovesOnlyTheBox() const;
    void StepTheBox();
    void PaintTheBoxStep(QPainter& painter);
    QImage* WindowPixels();
    bool ReloadPicture();
    QRect BoxRect() const;
    std::string pictureFile_; // what `image` was decoded from, for a reload
    int pictureFormat_ = 0;
    bool pictureDropped_ = false;
    bool paintedWhole_ = false; // since the picture was loaded
    QImage underBox_;   // the window's pixels under the box, without it
    QRect underBoxRect_; // where they are, in device pixels
    QRect oldBox_;      // the box a step moves away from
    bool boxStep_ = false;
};
