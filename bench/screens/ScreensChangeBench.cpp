// SPDX-License-Identifier: GPL-3.0-or-later
// A wallpaper change of two 1920x1080 monitors, each with its own
// 12-megapixel JPEG ("A picture for each screen"), against today's change of
// one 1920x1080 screen with one such JPEG, both on the X11 root of a private
// Xvfb and each measured from "change due" (the primary's picture not yet
// decoded) to the root showing it. Each case runs in a process of its own,
// so that its peak resident memory is its own; `xwallpaper --zoom` of one
// JPEG is timed and measured the same way. Prints medians and ratios; the
// goal is at most 1.5 for both time and memory.
//
//   bench_screens_change [--runs N] [--jpeg A --jpeg B]
#include "CImage.h"
#include "CWallpaperLibrary.h"
#include "ScreenWallpapers.h"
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A photo-like 4000x3000 picture with the entropy of a real photograph.
bool MakeTestJpeg(const std::string& path, unsigned seed)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 3000);
    sky.setColorAt(0, QColor(30, 80, 160));
    sky.setColorAt(1, QColor(40, 60, 30));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(seed);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(0.3);
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate() | 0xff000000u));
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

struct Result {
    double ms = -1;     // median wall time of a change
    long peakKb = 0;    // peak resident memory of the process
};

// Runs `body` (which returns one change's time in ms, or < 0 on failure)
// `runs` times after one untimed round, in a child process.
template <typename Body>
Result InChild(int runs, Body body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        int argc = 1;
        char name[] = "bench";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        std::vector<double> times;
        for (int run = -1; run < runs; ++run) {
            const double ms = body();
            if (ms < 0)
                ::_exit(1);
            if (run >= 0)
                times.push_back(ms);
        }
        const double median = Median(times);
        if (::write(fds[1], &median, sizeof median) != sizeof median)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    Result r;
    double median = -1;
    if (::read(fds[0], &median, sizeof median) == sizeof median)
        r.ms = median;
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    r.peakKb = usage.ru_maxrss;
    return r;
}

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// xwallpaper as a child: wall time and peak memory of one run.
Result Xwallpaper(const std::string& display, const std::string& jpeg, int runs)
{
    std::vector<double> times;
    long peak = 0;
    for (int run = -1; run < runs; ++run) {
        const auto t0 = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execlp("xwallpaper", "xwallpaper", "--zoom", jpeg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {};
        if (run >= 0) {
            times.push_back(Since(t0));
            peak = std::max(peak, long(usage.ru_maxrss));
        }
    }
    return {Median(times), peak};
}

bool SetMonitors(const std::string& display)
{
    const std::string env = "DISPLAY=" + display + " ";
    return std::system((env + "xrandr --setmonitor '*LEFT' 1920/500x1080/280+0+0 screen >/dev/null").c_str()) == 0
        && std::system((env + "xrandr --setmonitor RIGHT 1920/500x1080/280+1920+0 none >/dev/null").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    std::vector<std::string> jpegs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--jpeg") && i + 1 < argc)
            jpegs.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--jpeg A --jpeg B]\n", argv[0]);
            return 2;
        }
    }
    char folderTemplate[] = "/tmp/lumora-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::string folder = folderTemplate;
    const std::string pictures = folder + "/pictures";
    std::filesystem::create_directories(pictures);
    if (jpegs.size() != 2) {
        std::printf("making two 4000x3000 test photos...\n");
        jpegs = {pictures + "/a.jpg", pictures + "/b.jpg"};
        // In a child, so that making them weighs on no case's memory.
        const Result made = InChild(0, [&] { return MakeTestJpeg(jpegs[0], 1) && MakeTestJpeg(jpegs[1], 2) ? 0.0 : -1.0; });
        if (made.ms < 0) {
            std::fprintf(stderr, "cannot write the test photos\n");
            return 1;
        }
    } else {
        for (size_t i = 0; i < 2; ++i) {
            const std::string copy = pictures + (i ? "/b.jpg" : "/a.jpg");
            std::filesystem::copy_file(jpegs[i], copy);
            jpegs[i] = copy;
        }
    }

    lumora::test::XvfbServer one, two;
    if (!one.Start(1920, 1080) || !two.Start(3840, 1080) || !SetMonitors(two.Display())) {
        std::fprintf(stderr, "cannot start Xvfb with two monitors (Xvfb and xrandr installed?)\n");
        return 1;
    }

    // Today: decode the picture, write wallpaper.bmp while the root gets it.
    const Result single = InChild(runs, [&] {
        lumora::X11RootWallpaper root(one.Display(), folder);
        const std::string bmp = folder + "/one/wallpaper.bmp";
        std::filesystem::create_directories(folder + "/one");
        const auto t0 = Clock::now();
        CImage image;
        if (!image.Load(jpegs[0], IMAGE_FORMAT_JPG))
            return -1.0;
        const bool shown = lumora::WriteAndSetWallpaper(root, bmp, image.Picture(),
            [&] { return image.Save(bmp, IMAGE_FORMAT_BMP, CImage::Durability::Cache); });
        return shown ? Since(t0) : -1.0;
    });

    // Two monitors, as the main panel changes them: the other monitor's
    // picture picked from the folder, each decoded at its monitor's size,
    // both written and composed into one root pixmap.
    const Result perScreen = InChild(runs, [&] {
        lumora::X11RootWallpaper root(two.Display(), folder);
        lumora::ManualClock clock;
        CWallpaperLibrary library(std::string(), clock);
        library.modeRandom = false;
        library.modeSequential = true;
        library.FindOrAddFolder(pictures);
        lumora::ScreenWallpapers screens(lumora::ScreensMode::PerScreen);
        const std::string bmp = folder + "/two/wallpaper.bmp";
        std::filesystem::create_directories(folder + "/two");
        const auto t0 = Clock::now();
        screens.Follow(library, root, jpegs[0]);
        const bool shown = screens.Show(root, bmp, QImage()) == lumora::ScreenWallpapers::Result::Shown;
        return shown && screens.Pictures().size() == 2 && screens.Pictures()[1] == jpegs[1] ? Since(t0) : -1.0;
    });
    const Result theirs = Xwallpaper(one.Display(), jpegs[0], runs);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (single.ms < 0 || perScreen.ms < 0 || theirs.ms < 0) {
        std::fprintf(stderr, "a case failed (single %.0f, per screen %.0f, xwallpaper %.0f)\n", single.ms,
            perScreen.ms, theirs.ms);
        return 1;
    }
    std::printf("%d runs, medians; peak resident memory of each case's process\n", runs);
    std::printf("  one 1920x1080 screen, one picture:         %7.1f ms  %6ld KiB\n", single.ms, single.peakKb);
    std::printf("  two 1920x1080 screens, a picture for each: %7.1f ms  %6ld KiB\n", perScreen.ms, perScreen.peakKb);
    std::printf("  xwallpaper --zoom, one screen:             %7.1f ms  %6ld KiB\n", theirs.ms, theirs.peakKb);
    std::printf("  two screens / one screen: time %.2f, memory %.2f (goal: at most 1.50 each)\n",
        perScreen.ms / single.ms, double(perScreen.peakKb) / double(single.peakKb));
    return 0;
}
