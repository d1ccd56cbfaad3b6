// SPDX-License-Identifier: GPL-3.0-or-later
// Decode + quarter turn + 24-bit BMP of a 12-megapixel photo-like JPEG: the
// image kit against plain TurboJPEG. Each run is a fresh child process, so
// its peak RSS is its own; the figures are medians over the rounds.
//   imagekit_bench [rounds]
#include "CImage.h"
#include "TurboBaseline.h"

#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTransform>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// 4000 × 3000 = 12 million pixels.
constexpr int kWidth = 4000, kHeight = 3000;

bool MakePhoto(const std::string& path)
{
    // Smooth gradients like sky and skin, plus sensor-like noise, so the JPEG
    // has the size and entropy of a real photo.
    QImage photo(kWidth, kHeight, QImage::Format_RGB32);
    // A fixed seed, so every run writes the same photo.
    QRandomGenerator random(12345);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double fx = x / double(kWidth), fy = y / double(kHeight);
            // bounded(25) gives 0 to 24, so the noise runs from -12 to 12. The same value is added
            // to all three channels of a pixel.
            const int noise = static_cast<int>(random.bounded(25u)) - 12;
            const int r = static_cast<int>(128 + 100 * std::sin(3.1 * fx + 1.7 * fy)) + noise;
            const int g = static_cast<int>(120 + 90 * std::cos(2.3 * fy - 1.1 * fx)) + noise;
            const int b = static_cast<int>(110 + 80 * std::sin(5.0 * fx * fy + 0.5)) + noise;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    QImageWriter writer(QString::fromStdString(path), "jpeg");
    writer.setQuality(90);
    return writer.write(photo);
}

// PCX run-length coding of one line. A run of up to 63 equal bytes becomes a count byte 0xC0 | run
// followed by the value. A lone byte below 0xC0 is written as is, but one at or above 0xC0 needs a
// count of 1 so it is not read as a count. Example: 05 05 05 C8 becomes C3 05 C1 C8.
void AppendRle(std::vector<unsigned char>& out, const unsigned char* line, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        std::size_t run = 1;
        while (i + run < n && run < 63 && line[i + run] == line[i]) ++run;
        if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<unsigned char>(0xC0 | run));
        out.push_back(line[i]);
        i += run;
    }
}

// The photo as an RLE PCX: 24-bit planar, or 8-bit with a 256-colour palette.
bool MakePcx(const std::string& jpegPath, const std::string& path, bool paletted)
{
    QImage photo(QString::fromStdString(jpegPath), "jpeg");
    if (paletted) photo = photo.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    else photo = photo.convertToFormat(QImage::Format_RGB888);
    // PCX lines hold an even number of bytes: width 4000 stays 4000, while 4001 would become 4002,
    // with the extra byte left zero from plane's initial fill.
    const int w = photo.width(), h = photo.height(), bpl = (w + 1) & ~1;
    std::vector<unsigned char> out(128, 0);
    // PCX header fields: manufacturer, version 5, RLE encoding and 8 bits per plane. Byte 65 is
    // one plane when paletted, three for RGB.
    out[0] = 0x0A, out[1] = 5, out[2] = 1, out[3] = 8, out[65] = paletted ? 1 : 3;
    // Stored as the last pixel coordinate, little-endian: a width of 4000 gives 3999, bytes 9F 0F.
    out[8] = static_cast<unsigned char>((w - 1) & 0xFF), out[9] = static_cast<unsigned char>((w - 1) >> 8);
    out[10] = static_cast<unsigned char>((h - 1) & 0xFF), out[11] = static_cast<unsigned char>((h - 1) >> 8);
    out[66] = static_cast<unsigned char>(bpl & 0xFF), out[67] = static_cast<unsigned char>(bpl >> 8);
    std::vector<unsigned char> plane(static_cast<std::size_t>(bpl), 0);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = photo.constScanLine(y);
        // A 24-bit row is written as three planes: all red bytes, then green, then blue. A
        // paletted row is written as its index bytes.
        for (int p = 0; p < (paletted ? 1 : 3); ++p) {
            for (int x = 0; x < w; ++x) plane[static_cast<std::size_t>(x)] = paletted ? row[x] : row[3 * x + p];
            AppendRle(out, plane.data(), plane.size());
        }
    }
    if (paletted) {
        // The palette follows the image data after a 0x0C marker: 256 entries of three bytes,
        // padded with black if Qt's table is shorter.
        out.push_back(0x0C);
        const QList<QRgb> table = photo.colorTable();
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < table.size() ? table[i] : 0;
            out.insert(out.end(), {static_cast<unsigned char>(qRed(c)), static_cast<unsigned char>(qGreen(c)),
                                   static_cast<unsigned char>(qBlue(c))});
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Fails if either the write or the close fails, so a short write on a full disk is reported.
    return std::fclose(f) == 0 && ok;
}

bool KitDecodeRotateSave(const std::string& in, const std::string& out)
{
    CImage image;
    // Each step runs only if the one before it succeeded.
    return image.Load(in, IMAGE_FORMAT_JPG) && image.RotateLeft() && image.Save(out, IMAGE_FORMAT_BMP);
}

// What the kit would cost with Qt's own JPEG reader, transform and BMP writer;
// shown for comparison, it is why the kit decodes JPEG itself.
bool QtDecodeRotateSave(const std::string& in, const std::string& out)
{
    QImage image(QString::fromStdString(in), "jpeg");
    if (image.isNull()) return false;
    // A -90 degree rotation in Qt's downward y axis turns the picture left, matching the kit's
    // RotateLeft.
    image = image.transformed(QTransform().rotate(-90));
    return QImageWriter(QString::fromStdString(out), "bmp").write(image);
}

// In the child: do the work once and print the milliseconds it took.
int RunChild(const std::string& mode, const std::string& in, const std::string& out)
{
    // The clock covers only the work, not process start-up or exit.
    const auto start = std::chrono::steady_clock::now();
    CImage pcx;
    // pcx mode only loads and writes nothing. Any mode other than pcx, kit or qt runs the
    // TurboJPEG path.
    const bool ok = mode == "pcx"   ? pcx.Load(in, IMAGE_FORMAT_PCX)
                    : mode == "kit" ? KitDecodeRotateSave(in, out)
                    : mode == "qt"  ? QtDecodeRotateSave(in, out)
                                    : TurboDecodeRotateSave(in, out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time goes to stdout, which Spawn has tied to its pipe.
    std::printf("%.3f\n", ms);
    return ok ? 0 : 1;
}

struct Run {
    double ms = 0;
    long maxRssKb = 0;
};

// Re-runs this program in --child mode and reads the child's timing from a pipe. The peak RSS
// comes from wait4, which Linux reports in KiB.
bool Spawn(const char* self, const std::string& mode, const std::string& in, const std::string& out, Run& run)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(self, self, "--child", mode.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char text[64] = {};
    // A single read suffices, since the child prints one short line before exiting.
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Fails on a fork failure, an abnormal or non-zero exit (127 if exec failed), or no output.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0)
        return false;
    run.ms = std::atof(text);
    run.maxRssKb = usage.ru_maxrss;
    return true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    // The pixel data only: the headers differ in the resolution fields.
    bool same = fa != nullptr && fb != nullptr && std::fseek(fa, 54, SEEK_SET) == 0 && std::fseek(fb, 54, SEEK_SET) == 0;
    // Compares byte by byte until the first difference or until both files end together, so files
    // of different length never match.
    while (same) {
        const int ca = std::fgetc(fa), cb = std::fgetc(fb);
        same = ca == cb;
        if (ca == EOF) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// Takes the upper middle for even counts. v must not be empty, which rounds >= 1 assures.
template <typename T>
T Median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // The child path is checked first, so a child never builds the photo.
    if (argc == 5 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3], argv[4]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    char folderTemplate[] = "/tmp/lumora-imagekit-bench-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) return 1;
    const std::string photo = std::string(folder) + "/photo.jpg";
    if (!MakePhoto(photo)) {
        std::fprintf(stderr, "could not write %s\n", photo.c_str());
        return 1;
    }
    const char* const modes[] = {"kit", "turbo", "qt"};
    // Indexed like modes: 0 is the kit, 1 TurboJPEG, 2 Qt.
    std::vector<double> ms[3];
    std::vector<long> kb[3];
    for (int i = 0; i < rounds; ++i) {
        // Alternate, so drifting machine load falls on all alike.
        for (int m = 0; m < 3; ++m) {
            Run run;
            const std::string out = std::string(folder) + "/" + modes[m] + ".bmp";
            // On Linux, /proc/self/exe names this very binary, whatever argv[0] says.
            if (!Spawn("/proc/self/exe", modes[m], photo, out, run)) {
                std::fprintf(stderr, "%s run failed\n", modes[m]);
                return 1;
            }
            ms[m].push_back(run.ms);
            kb[m].push_back(run.maxRssKb);
        }
    }
    const double kt = Median(ms[0]), tt = Median(ms[1]), qt = Median(ms[2]);
    const long km = Median(kb[0]), tm = Median(kb[1]), qm = Median(kb[2]);
    std::printf("4000x3000 JPEG q90, decode + rotate left + save 24-bit BMP, median of %d runs\n", rounds);
    std::printf("  image kit : %8.1f ms  peak RSS %7.1f MiB\n", kt, km / 1024.0);
    std::printf("  TurboJPEG : %8.1f ms  peak RSS %7.1f MiB\n", tt, tm / 1024.0);
    std::printf("  (Qt alone : %8.1f ms  peak RSS %7.1f MiB, %.3f x time %.3f x memory)\n", qt, qm / 1024.0, qt / tt,
                double(qm) / double(tm));
    std::printf("  kit and TurboJPEG pixels identical: %s\n",
                SameFile(std::string(folder) + "/kit.bmp", std::string(folder) + "/turbo.bmp") ? "yes" : "NO");
    // Example: the kit at 110 ms against TurboJPEG at 100 ms gives 1.100, just within the time
    // goal.
    std::printf("  ratio     : %8.3f x time  %.3f x memory   (goal <= 1.1 and <= 1.2)\n", kt / tt, double(km) / double(tm));

    // The kit's own PCX decoder on the same photo; there is no library to
    // compare with in-process, so these are absolute figures.
    for (bool paletted : {false, true}) {
        const std::string pcx = std::string(folder) + (paletted ? "/photo8.pcx" : "/photo24.pcx");
        if (!MakePcx(photo, pcx, paletted)) return 1;
        std::vector<double> pcxMs;
        std::vector<long> pcxKb;
        for (int i = 0; i < rounds; ++i) {
            Run run;
            // The output path is "-" because pcx mode writes nothing.
            if (!Spawn("/proc/self/exe", "pcx", pcx, "-", run)) return 1;
            pcxMs.push_back(run.ms);
            pcxKb.push_back(run.maxRssKb);
        }
        std::printf("  PCX %s RLE load: %8.1f ms  peak RSS %7.1f MiB\n", paletted ? " 8-bit" : "24-bit", Median(pcxMs),
                    Median(pcxKb) / 1024.0);
        std::remove(pcx.c_str());
    }
    // By now only the JPEG and the three BMPs remain, and rmdir needs the folder empty.
    for (const char* name : {"/photo.jpg", "/kit.bmp", "/turbo.bmp", "/qt.bmp"}) std::remove((std::string(folder) + name).c_str());
    rmdir(folder);
    return 0;
}
