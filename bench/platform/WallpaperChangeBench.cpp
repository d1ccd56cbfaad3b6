// SPDX-License-Identifier: GPL-3.0-or-later
// How long a wallpaper change takes once it is due: decode a 12-megapixel
// JPEG with the image kit, write "wallpaper.bmp", and set it on the X11 root
// of a private Xvfb; against `xwallpaper --zoom` putting the same JPEG on the
// same display. Prints the medians and their ratio.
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

    std::vector<double> total, decode, write, xwallpaper, ourCpu, theirCpu, decodeCpu, writeCpu;
    // One untimed round each, so that both start with the file in the cache.
    for (int run = -1; run < runs; ++run) {
        const double cpu0 = SelfCpuMs();
        const auto t0 = Clock::now();
        CImage image;
        if (!image.Load(jpeg, IMAGE_FORMAT_JPG)) {
            std::fprintf(stderr, "cannot decode %s\n", jpeg.c_str());
            return 1;
        }
        const auto t1 = Clock::now();
        const double cpuDecoded = SelfCpuMs();
        // As the changer does: the bitmap is written while the root backend
        // scales and uploads the picture it already holds; the desktop keeps
        // the file, the screen gets the pixels.
        const bool set = lumora::WriteAndSetWallpaper(root, bmp, image.Picture(),
            [&] { return image.Save(bmp, IMAGE_FORMAT_BMP, CImage::Durability::Cache); });
        const auto t2 = Clock::now();
        const double cpuWritten = SelfCpuMs();
        if (!set)
            return 1;
        const auto t3 = Clock::now();
        const double cpu1 = SelfCpuMs();
        image.Destroy();
        double otherCpu = 0;
        const double other = TimeProgram({"xwallpaper", "--zoom", jpeg}, xvfb.Display(), &otherCpu);
        if (other < 0) {
            std::fprintf(stderr, "xwallpaper failed (is it installed?)\n");
            return 1;
        }
        if (run < 0)
            continue;
        decode.push_back(Ms(t1 - t0));
        write.push_back(Ms(t2 - t1));
        total.push_back(Ms(t3 - t0));
        xwallpaper.push_back(other);
        ourCpu.push_back(cpu1 - cpu0);
        decodeCpu.push_back(cpuDecoded - cpu0);
        writeCpu.push_back(cpuWritten - cpuDecoded);
        theirCpu.push_back(otherCpu);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    const double ours = Median(total), theirs = Median(xwallpaper);
    std::printf("screen %dx%d, %d runs, medians in ms\n", width, height, runs);
    std::printf("  lumora: decode %.1f + write wallpaper.bmp while setting the root %.1f = %.1f\n", Median(decode),
        Median(write), ours);
    std::printf("  xwallpaper --zoom: %.1f\n", theirs);
    std::printf("  ratio lumora / xwallpaper: %.2f (goal: at most 1.00)\n", ours / theirs);
    // On a busy machine the wall times wander with the load; the CPU time
    // each side spent (the X server's share not counted on either) does not.
    std::printf("  CPU time: lumora %.1f (decode %.1f, write and set %.1f), xwallpaper %.1f, ratio %.2f\n",
        Median(ourCpu), Median(decodeCpu), Median(writeCpu), Median(theirCpu),
        Median(ourCpu) / Median(theirCpu));
    return 0;
}
