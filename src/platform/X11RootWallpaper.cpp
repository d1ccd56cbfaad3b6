// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11RootWallpaper.h"

#include "Folders.h"
#include "Trace.h"

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {

namespace {

// Xlib's default error handler ends the process. Pixmap ids read from root
// properties may be stale, so the calls that use them run under this one.
int g_xErrors = 0;
int CountXError(Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

class XErrorTrap {
public:
    explicit XErrorTrap(Display* dpy)
        : dpy_(dpy)
    {
        XSync(dpy_, False);
        g_xErrors = 0;
        previous_ = XSetErrorHandler(CountXError);
    }
    ~XErrorTrap() { XSetErrorHandler(previous_); }
    // True when no request since the trap was set failed.
    bool Ok()
    {
        XSync(dpy_, False);
        return g_xErrors == 0;
    }

private:
    Display* dpy_;
    XErrorHandler previous_;
};

struct DisplayCloser {
    void operator()(Display* dpy) const { XCloseDisplay(dpy); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay(const std::string& name)
{
    Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!dpy)
        Trace("wallpaper: cannot open X display %s", name.empty() ? "(DISPLAY)" : name.c_str());
    return DisplayPtr(dpy);
}

Pixmap ReadPixmapProperty(Display* dpy, Window root, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap result = None;
    if (XGetWindowProperty(dpy, root, property, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data)
            == Success
        && type == XA_PIXMAP && format == 32 && count == 1 && data)
        result = *reinterpret_cast<Pixmap*>(data);
    if (data)
        XFree(data);
    return result;
}

int MaskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

bool IsHostLittleEndian()
{
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

// The usual 24-bit TrueColor layout matches QImage::Format_RGB32 word for word.
bool IsXrgb(const Visual* visual, int bitsPerPixel)
{
    return bitsPerPixel == 32 && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00
        && visual->blue_mask == 0xff;
}

QImage ImageFromX(XImage* ximage, const Visual* visual)
{
    QImage image(ximage->width, ximage->height, QImage::Format_RGB32);
    const int rs = MaskShift(visual->red_mask), gs = MaskShift(visual->green_mask), bs = MaskShift(visual->blue_mask);
    const unsigned long rm = visual->red_mask >> rs, gm = visual->green_mask >> gs, bm = visual->blue_mask >> bs;
    for (int y = 0; y < ximage->height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < ximage->width; ++x) {
            const unsigned long p = XGetPixel(ximage, x, y);
            const auto scale = [](unsigned long v, unsigned long max) { return max ? int(v * 255 / max) : 0; };
            line[x] = qRgb(scale((p >> rs) & rm, rm), scale((p >> gs) & gm, gm), scale((p >> bs) & bm, bm));
        }
    }
    return image;
}

// Uploads `image` (Format_RGB32, screen size) into a new pixmap.
Pixmap UploadPixmap(Display* dpy, int screen, const QImage& image)
{
    const Window root = RootWindow(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    const Pixmap pixmap = XCreatePixmap(dpy, root, image.width(), image.height(), depth);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XImage* ximage = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, image.width(), image.height(), 32, 0);
    if (ximage && IsXrgb(visual, ximage->bits_per_pixel)) {
        // Qt's pixels are host-order words; Xlib swaps for the server if needed.
        ximage->byte_order = IsHostLittleEndian() ? LSBFirst : MSBFirst;
        ximage->bytes_per_line = image.bytesPerLine();
        ximage->data = const_cast<char*>(reinterpret_cast<const char*>(image.constBits()));
        XPutImage(dpy, pixmap, gc, ximage, 0, 0, 0, 0, image.width(), image.height());
        ximage->data = nullptr;
    } else if (ximage) {
        ximage->data = static_cast<char*>(std::malloc(size_t(ximage->bytes_per_line) * image.height()));
        const int rs = MaskShift(visual->red_mask), gs = MaskShift(visual->green_mask), bs = MaskShift(visual->blue_mask);
        const unsigned long rm = visual->red_mask >> rs, gm = visual->green_mask >> gs, bm = visual->blue_mask >> bs;
        for (int y = 0; y < image.height() && ximage->data; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const unsigned long p = ((qRed(line[x]) * rm / 255) << rs) | ((qGreen(line[x]) * gm / 255) << gs)
                    | ((qBlue(line[x]) * bm / 255) << bs);
                XPutPixel(ximage, x, y, p);
            }
        }
        if (ximage->data)
            XPutImage(dpy, pixmap, gc, ximage, 0, 0, 0, 0, image.width(), image.height());
    }
    if (ximage)
        XDestroyImage(ximage);
    XFreeGC(dpy, gc);
    return pixmap;
}

std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? JoinPath(runtime, "lumora")
                                             : "/tmp/lumora-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    // A folder under /tmp may have been made by someone else to catch our file.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return {};
    return folder;
}

} // namespace

X11RootWallpaper::X11RootWallpaper(std::string displayName, std::string saveFolder)
    : displayName_(std::move(displayName))
    , saveFolder_(std::move(saveFolder))
{
}

QImage X11RootWallpaper::ScaleToCover(const QImage& image, const QSize& screen)
{
    if (image.isNull() || screen.isEmpty())
        return {};
    QImage source = image.convertToFormat(QImage::Format_RGB32);
    if (source.size() == screen)
        return source;
    // Crop first, so that only pixels that stay on screen are scaled.
    const qint64 sw = source.width(), sh = source.height();
    const int cropW = int(std::clamp<qint64>(sh * screen.width() / screen.height(), 1, sw));
    const int cropH = int(std::clamp<qint64>(sw * screen.height() / screen.width(), 1, sh));
    const int x = int((sw - cropW) / 2), y = int((sh - cropH) / 2);
    // A view into the source's pixels, not a copy.
    const QImage crop(source.constBits() + qsizetype(y) * source.bytesPerLine() + qsizetype(x) * 4, cropW, cropH,
        source.bytesPerLine(), QImage::Format_RGB32);
    return crop.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

std::string X11RootWallpaper::SavePath() const
{
    const std::string folder = saveFolder_.empty() ? RuntimeFolder() : saveFolder_;
    if (folder.empty())
        return {};
    std::string display = displayName_;
    if (display.empty()) {
        const char* env = std::getenv("DISPLAY");
        display = env ? env : "";
    }
    for (char& c : display) {
        if (c == '/' || c == ':')
            c = '_';
    }
    return JoinPath(folder, "root-background" + display + ".png");
}

std::string X11RootWallpaper::Get()
{
    DisplayPtr dpy = OpenDisplay(displayName_);
    if (!dpy)
        return {};
    const int screen = DefaultScreen(dpy.get());
    const Window root = RootWindow(dpy.get(), screen);
    const int width = DisplayWidth(dpy.get(), screen), height = DisplayHeight(dpy.get(), screen);
    Visual* visual = DefaultVisual(dpy.get(), screen);

    // The pixmap holds the background without the windows above it; take the
    // root window's own pixels only when there is no usable pixmap.
    XImage* ximage = nullptr;
    {
        XErrorTrap trap(dpy.get());
        const Pixmap current = ReadPixmapProperty(dpy.get(), root, XInternAtom(dpy.get(), "_XROOTPMAP_ID", False));
        Window ignoredRoot;
        int ix, iy;
        unsigned int pw = 0, ph = 0, border, depth;
        if (current != None && XGetGeometry(dpy.get(), current, &ignoredRoot, &ix, &iy, &pw, &ph, &border, &depth)
            && trap.Ok() && int(pw) == width && int(ph) == height) {
            ximage = XGetImage(dpy.get(), current, 0, 0, pw, ph, AllPlanes, ZPixmap);
            if (!trap.Ok() && ximage) {
                XDestroyImage(ximage);
                ximage = nullptr;
            }
        }
    }
    if (!ximage)
        ximage = XGetImage(dpy.get(), root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!ximage)
        return {};
    const QImage pixels = ImageFromX(ximage, visual);
    XDestroyImage(ximage);

    const std::string path = SavePath();
    // Quality 80 is zlib level 1 for PNG: fast, and small for a background.
    if (path.empty() || !pixels.save(QString::fromStdString(path), "PNG", 80)) {
        Trace("wallpaper: cannot save the root background to %s", path.c_str());
        return {};
    }
    return path;
}

bool X11RootWallpaper::Set(const std::string& imagePath)
{
    QImageReader reader(QString::fromStdString(imagePath));
    reader.setAllocationLimit(1024);
    QImage image = reader.read();
    if (image.isNull()) {
        Trace("wallpaper: cannot read %s", imagePath.c_str());
        return false;
    }
    return SetImage(image);
}

bool X11RootWallpaper::Restore(const std::string& saved)
{
    if (saved.empty())
        return false;
    return Set(saved);
}

bool X11RootWallpaper::SetImage(const QImage& image)
{
    DisplayPtr dpy = OpenDisplay(displayName_);
    if (!dpy)
        return false;
    Display* d = dpy.get();
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const QImage scaled = ScaleToCover(image, QSize(DisplayWidth(d, screen), DisplayHeight(d, screen)));
    if (scaled.isNull())
        return false;

    const Pixmap pixmap = UploadPixmap(d, screen, scaled);
    const Atom rootId = XInternAtom(d, "_XROOTPMAP_ID", False);
    const Atom esetrootId = XInternAtom(d, "ESETROOT_PMAP_ID", False);
    {
        // The previous setter left its pixmap alive for us to free: when both
        // properties name it, it is a retained client's and ours to kill.
        XErrorTrap trap(d);
        const Pixmap oldRoot = ReadPixmapProperty(d, root, rootId);
        const Pixmap oldEsetroot = ReadPixmapProperty(d, root, esetrootId);
        if (oldRoot != None && oldRoot == oldEsetroot)
            XKillClient(d, oldRoot);
        trap.Ok();
    }
    XChangeProperty(d, root, rootId, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XChangeProperty(d, root, esetrootId, XA_PIXMAP, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&pixmap), 1);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XSetCloseDownMode(d, RetainPermanent);
    XSync(d, False);
    return true;
}

} // namespace lumora
