// SPDX-License-Identifier: GPL-3.0-or-later
// How long a wallpaper change takes once it is due: a 12-megapixel JPEG
// written as "wallpaper.bmp" at full size and put on the X11 root of a
// private Xvfb, as the changer does it (the bitmap streamed from the decoder
// while a decode at the screen's size is uploaded). Anchors measured in the
// same run, on the same display with the same file: `xwallpaper --zoom`,
// `feh --bg-fill`, plain TurboJPEG decoding the whole picture, and the
// change as it was done before (one full decode shared by both). Prints the
// medians and the ratios to xwallpaper.
//
//   bench_wallpaper_change [--runs N] [--screen WxH] [--jpeg FILE]
#include "CImage.h"
#include "X11RootWallpaper.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A photo-like 4000x3000 picture: gradients, shapes and fine noise, so that
// the JPEG has the entropy of a real photograph rather than flat colour.
bool MakeTestJpeg(const std::string& path)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 3000);
    sky.setColorAt(0, QColor(30, 80, 160));
    sky.setColorAt(0.6, QColor(240, 180, 120));
    sky.setColorAt(1, QColor(40, 60, 30));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(12345);
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate() | 0xff000000u));
        painter.setPen(Qt::NoPen);
        painter.setOpacity(0.3);
        painter.drawEllipse(random.bounded(4000), random.bounded(3000), 50 + random.bounded(600), 50 + random.bounded(400));
    }
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(24)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image.save(QString::fromStdString(path), "JPEG", 90);
}

double CpuMs(const rusage& u)
{
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double SelfCpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return CpuMs(u);
}

// Runs a program to its end; its wall time in ms, or -1. `cpu` gets the CPU
// time it used.
double TimeProgram(const std::vector<std::string>& args, const std::string& display, double* cpu)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const double wall = Ms(Clock::now() - start);
    *cpu = CpuMs(usage);
    return wall;
}

// The anchor for decoding: the whole picture into BGR rows, nothing else.
bool TurboDecode(const std::vector<unsigned char>& jpeg)
{
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    bool ok = handle && tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace) == 0;
    if (ok) {
        std::vector<unsigned char> pixels(size_t(w) * h * 3);
        ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), w, 0, h, TJPF_BGR, 0) == 0;
    }
    if (handle)
        tjDestroy(handle);
    return ok;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    int width = 1920, height = 1080;
    std::string jpeg;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--screen") && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (!std::strcmp(argv[i], "--jpeg") && i + 1 < argc)
            jpeg = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--screen WxH] [--jpeg FILE]\n", argv[0]);
            return 2;
        }
    }

    char folderTemplate[] = "/tmp/lumora-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::string folder = folderTemplate;
    if (jpeg.empty()) {
        jpeg = folder + "/photo.jpg";
        std::printf("making a 4000x3000 test photo...\n");
        if (!MakeTestJpeg(jpeg)) {
            std::fprintf(stderr, "cannot write %s\n", jpeg.c_str());
            return 1;
        }
    }
    const std::string bmp = folder + "/wallpaper.bmp";

    lumora::test::XvfbServer xvfb;
    if (!xvfb.Start(width, height)) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    lumora::X11RootWallpaper root(xvfb.Display(), folder);

    std::vector<double> total, before, xwallpaper, feh, turbo, ourCpu, beforeCpu, theirCpu, fehCpu, turboCpu;
    const std::vector<unsigned char> jpegBytes = ReadFile(jpeg);
    const QSize screen = root.CoverSize();
    // One untimed round each, so that all start with the file in the cache.
    for (int run = -1; run < runs; ++run) {
        // As the changer does it now.
        double cpu0 = SelfCpuMs();
        auto t0 = Clock::now();
        QImage shown;
        const bool set = lumora::WriteAndSetWallpaper(root, bmp,
            [&] {
                CImage decoded;
                decoded.LoadToCover(jpeg, IMAGE_FORMAT_JPG, screen.width(), screen.height());
                return decoded.Picture();
            },
            [&] { return CImage::SaveFileAsBmp(jpeg, IMAGE_FORMAT_JPG, bmp, CImage::Durability::Cache); }, shown);
        const double ourMs = Ms(Clock::now() - t0), ourCpuMs = SelfCpuMs() - cpu0;
        shown = QImage();
        if (!set) {
            std::fprintf(stderr, "the change failed\n");
            return 1;
        }

        // As it was done before: one full decode for the file and the screen.
        cpu0 = SelfCpuMs();
        t0 = Clock::now();
        CImage image;
        if (!image.Load(jpeg, IMAGE_FORMAT_JPG)) {
            std::fprintf(stderr, "cannot decode %s\n", jpeg.c_str());
            return 1;
        }
        lumora::WriteAndSetWallpaper(root, bmp, image.Picture(),
            [&] { return image.Save(bmp, IMAGE_FORMAT_BMP, CImage::Durability::Cache); });
        image.Destroy();
        const double beforeMs = Ms(Clock::now() - t0), beforeCpuMs = SelfCpuMs() - cpu0;

        cpu0 = SelfCpuMs();
        t0 = Clock::now();
        if (!TurboDecode(jpegBytes)) {
            std::fprintf(stderr, "TurboJPEG cannot decode %s\n", jpeg.c_str());
            return 1;
        }
        const double turboMs = Ms(Clock::now() - t0), turboCpuMs = SelfCpuMs() - cpu0;

        double otherCpu = 0, fehCpuMs = 0;
        const double other = TimeProgram({"xwallpaper", "--zoom", jpeg}, xvfb.Display(), &otherCpu);
        if (other < 0) {
            std::fprintf(stderr, "xwallpaper failed (is it installed?)\n");
            return 1;
        }
        const double fehMs = TimeProgram({"feh", "--no-fehbg", "--bg-fill", jpeg}, xvfb.Display(), &fehCpuMs);
        if (run < 0)
            continue;
        total.push_back(ourMs);
        ourCpu.push_back(ourCpuMs);
        before.push_back(beforeMs);
        beforeCpu.push_back(beforeCpuMs);
        turbo.push_back(turboMs);
        turboCpu.push_back(turboCpuMs);
        xwallpaper.push_back(other);
        theirCpu.push_back(otherCpu);
        if (fehMs >= 0) {
            feh.push_back(fehMs);
            fehCpu.push_back(fehCpuMs);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    const double ours = Median(total), theirs = Median(xwallpaper);
    const double theirsCpu = Median(theirCpu);
    std::printf("screen %dx%d, %d runs, medians in ms (wall / CPU), ratio to xwallpaper --zoom\n", width, height, runs);
    const auto line = [&](const char* name, const std::vector<double>& wall, const std::vector<double>& cpu) {
        if (wall.empty()) {
            std::printf("  %-44s not measured\n", name);
            return;
        }
        std::printf("  %-44s %7.1f / %7.1f   ratio %.2f / %.2f\n", name, Median(wall), Median(cpu),
            Median(wall) / theirs, Median(cpu) / theirsCpu);
    };
    line("lumora change (bmp + root)", total, ourCpu);
    line("lumora change, one full decode (before)", before, beforeCpu);
    line("xwallpaper --zoom", xwallpaper, theirCpu);
    line("feh --bg-fill", feh, fehCpu);
    line("TurboJPEG full decode alone", turbo, turboCpu);
    std::printf("  goal: lumora change at most 0.50 of xwallpaper; now %.2f (wall), %.2f (CPU)\n", ours / theirs,
        Median(ourCpu) / theirsCpu);
    // On a busy machine the wall times wander with the load; the CPU time
    // each side spent (the X server's share not counted on either) does not.
    return 0;
}
