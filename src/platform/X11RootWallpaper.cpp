// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11RootWallpaper.h"

#include "CoverScale.h"
#include "Folders.h"
#include "PngCodec.h"
#include "FileNames.h"
#include "Trace.h"
#include "XErrorLock.h"

#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QSize>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>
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

// Every round trip costs a wait for the server, which on a busy machine is
// most of the time a change takes, so a trap on a fresh connection (nothing
// sent yet) skips the first XSync.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* dpy, bool freshConnection = false)
        : lock_(XErrorHandlerLock())
        , dpy_(dpy)
    {
        if (!freshConnection)
            XSync(dpy_, False);
        g_xErrors = 0;
        previous_ = XSetErrorHandler(CountXError);
    }
    ~XErrorTrap() { XSetErrorHandler(previous_); }
    // The number of failed requests since the trap was set.
    int Errors()
    {
        XSync(dpy_, False);
        return g_xErrors;
    }
    bool Ok() { return Errors() == 0; }

private:
    std::lock_guard<std::recursive_mutex> lock_;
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

// Takes `ximage`. The usual layout is used where it lies, without a copy:
// a second screenful of pixels would sit beside the first while the window
// starts.
QImage ImageFromX(XImage* ximage, const Visual* visual)
{
    if (IsXrgb(visual, ximage->bits_per_pixel) && ximage->byte_order == (IsHostLittleEndian() ? LSBFirst : MSBFirst)) {
        for (int y = 0; y < ximage->height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(ximage->data + qsizetype(y) * ximage->bytes_per_line);
            for (int x = 0; x < ximage->width; ++x)
                line[x] |= 0xff000000u; // the pad byte is undefined
        }
        return QImage(reinterpret_cast<uchar*>(ximage->data), ximage->width, ximage->height, ximage->bytes_per_line,
            QImage::Format_RGB32, [](void* x) { XDestroyImage(static_cast<XImage*>(x)); }, ximage);
    }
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
    XDestroyImage(ximage);
    return image;
}

// Through shared memory the server copies the pixels straight from ours,
// instead of reading megabytes through the socket. Only for a local server
// with the usual layout; false leaves the upload to XPutImage.
// Runs under `trap`.
bool UploadShared(Display* dpy, XErrorTrap& trap, Visual* visual, int depth, Drawable target, GC gc,
    const QImage& reduced, QSize size)
{
    if (!XShmQueryExtension(dpy))
        return false;
    XShmSegmentInfo segment{};
    XImage* ximage = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &segment, size.width(), size.height());
    if (!ximage)
        return false;
    bool ok = IsXrgb(visual, ximage->bits_per_pixel)
        && ximage->byte_order == (IsHostLittleEndian() ? LSBFirst : MSBFirst);
    segment.shmid = ok ? ::shmget(IPC_PRIVATE, size_t(ximage->bytes_per_line) * size.height(), IPC_CREAT | 0600) : -1;
    void* memory = segment.shmid >= 0 ? ::shmat(segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (memory == reinterpret_cast<void*>(-1)) {
        if (segment.shmid >= 0)
            ::shmctl(segment.shmid, IPC_RMID, nullptr);
        XDestroyImage(ximage);
        return false;
    }
    segment.shmaddr = ximage->data = static_cast<char*>(memory);
    segment.readOnly = True;
    // The last scaling step writes straight into the shared pixels.
    QImage pixels(reinterpret_cast<uchar*>(ximage->data), size.width(), size.height(), ximage->bytes_per_line,
        QImage::Format_RGB32);
    DrawCover(reduced, pixels);
    // A server on another machine cannot attach; then the put fails as well
    // and the caller uploads through the socket. One round trip for both.
    // Everything before was answered already (property reads), so the count
    // is up to date without another round trip.
    const int errorsBefore = g_xErrors;
    XShmAttach(dpy, &segment);
    XShmPutImage(dpy, target, gc, ximage, 0, 0, 0, 0, size.width(), size.height(), False);
    ok = trap.Errors() == errorsBefore;
    // The server is done with the pixels; the segment goes from the system as
    // soon as the server has detached, even if we crash now.
    XShmDetach(dpy, &segment);
    ::shmctl(segment.shmid, IPC_RMID, nullptr);
    ::shmdt(memory);
    ximage->data = nullptr;
    XDestroyImage(ximage);
    return ok;
}

// Draws `reduced` (see ReduceForCover) over a new pixmap of the screen's size.
Pixmap UploadPixmap(Display* dpy, XErrorTrap& trap, int screen, const QImage& reduced)
{
    const Window root = RootWindow(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    const QSize size(DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
    const Pixmap pixmap = XCreatePixmap(dpy, root, size.width(), size.height(), depth);
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    if (UploadShared(dpy, trap, visual, depth, pixmap, gc, reduced, size)) {
        XFreeGC(dpy, gc);
        return pixmap;
    }
    QImage image(size, QImage::Format_RGB32);
    DrawCover(reduced, image);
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

} // namespace

X11RootWallpaper::X11RootWallpaper(std::string displayName, std::string saveFolder)
    : displayName_(std::move(displayName))
    , saveFolder_(std::move(saveFolder))
{
}

QImage X11RootWallpaper::ScaleToCover(const QImage& image, const QSize& screen)
{
    return lumora::ScaleToCover(image, screen);
}

std::string X11RootWallpaper::SavePath() const
{
    const std::string folder = saveFolder_.empty() ? GetSettingsFolder() : saveFolder_;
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

    const std::string path = SavePath();
    // Whole and on disk before anything points to it: after a crash and a
    // reboot this file is all that is left of the user's background.
    // zlib level 1: fast, and small for a background.
    // Without a background pixmap these are the screen's pixels, windows and
    // all, so the file is the user's alone from the start.
    QSaveFile file(QString::fromStdString(path));
    if (path.empty() || !file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !WritePng(pixels, 1, file)
        || !file.commit()) {
        Trace("wallpaper: cannot save the root background to %s", path.c_str());
        return {};
    }
    return path;
}

bool X11RootWallpaper::Set(const std::string& imagePath)
{
    QFile file;
    QImageReader reader;
    if (OpenFileByName(file, imagePath, QIODevice::ReadOnly))
        reader.setDevice(&file);
    // The name's suffix, as a reader made from the name would take it.
    reader.setFormat(QFileInfo(FileNameToQString(imagePath)).suffix().toLower().toLatin1());
    reader.setAllocationLimit(1024);
    QImage image = reader.read();
    if (image.isNull()) {
        Trace("wallpaper: cannot read %s", imagePath.c_str());
        return false;
    }
    return SetImage(image);
}

QSize X11RootWallpaper::CoverSize()
{
    DisplayPtr dpy = OpenDisplay(displayName_);
    if (!dpy)
        return {};
    const int screen = DefaultScreen(dpy.get());
    return QSize(DisplayWidth(dpy.get(), screen), DisplayHeight(dpy.get(), screen));
}

bool X11RootWallpaper::SetPicture(const std::string& imagePath, const QImage& picture)
{
    return picture.isNull() ? Set(imagePath) : SetImage(picture);
}

bool X11RootWallpaper::Restore(const std::string& saved)
{
    if (saved.empty())
        return false;
    return Set(saved);
}

void X11RootWallpaper::ForgetSaved(const std::string& saved)
{
    if (!saved.empty() && saved == SavePath())
        ::unlink(saved.c_str());
}

namespace {

// A new background uploaded to the server but not yet shown. Dropping it
// closes the connection, and the server frees the pixmap with it.
struct PreparedRoot {
    DisplayPtr dpy;
    Pixmap pixmap = None;
    Atom atoms[2] = {None, None};
    Pixmap oldRoot = None;
    Pixmap oldEsetroot = None;
};

std::shared_ptr<PreparedRoot> PrepareRoot(const std::string& displayName, const QImage& image)
{
    auto prepared = std::make_shared<PreparedRoot>();
    prepared->dpy = OpenDisplay(displayName);
    Display* d = prepared->dpy.get();
    if (!d)
        return nullptr;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const QImage reduced = ReduceForCover(image, QSize(DisplayWidth(d, screen), DisplayHeight(d, screen)));
    if (reduced.isNull())
        return nullptr;
    XErrorTrap trap(d, true);
    char* names[] = {const_cast<char*>("_XROOTPMAP_ID"), const_cast<char*>("ESETROOT_PMAP_ID")};
    XInternAtoms(d, names, 2, False, prepared->atoms);
    prepared->oldRoot = ReadPixmapProperty(d, root, prepared->atoms[0]);
    prepared->oldEsetroot = ReadPixmapProperty(d, root, prepared->atoms[1]);
    prepared->pixmap = UploadPixmap(d, trap, screen, reduced);
    XSync(d, False);
    return prepared;
}

bool ShowPrepared(PreparedRoot& prepared)
{
    Display* d = prepared.dpy.get();
    const Window root = DefaultRootWindow(d);
    // The previous pixmap id may be stale.
    XErrorTrap trap(d, true);
    // The previous setter left its pixmap alive for us to free: when both
    // properties name it, it is a retained client's and ours to kill.
    if (prepared.oldRoot != None && prepared.oldRoot == prepared.oldEsetroot)
        XKillClient(d, prepared.oldRoot);
    for (const Atom atom : prepared.atoms) {
        XChangeProperty(d, root, atom, XA_PIXMAP, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&prepared.pixmap), 1);
    }
    XSetWindowBackgroundPixmap(d, root, prepared.pixmap);
    XClearWindow(d, root);
    XSetCloseDownMode(d, RetainPermanent);
    trap.Errors();
    prepared.dpy.reset();
    return true;
}

} // namespace

bool X11RootWallpaper::SetImage(const QImage& image)
{
    const std::shared_ptr<PreparedRoot> prepared = PrepareRoot(displayName_, image);
    return prepared && ShowPrepared(*prepared);
}

std::function<bool()> X11RootWallpaper::PrepareSet(const std::string& imagePath, const QImage& picture)
{
    if (picture.isNull())
        return DesktopWallpaper::PrepareSet(imagePath, picture);
    std::shared_ptr<PreparedRoot> prepared = PrepareRoot(displayName_, picture);
    return [prepared] { return prepared && prepared->dpy && ShowPrepared(*prepared); };
}

} // namespace lumora
