// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShellOptions.h"

#include "Autostart.h"
#include "Folders.h"
#include "Trace.h"
#include "SingleInstance.h"
#include "Version.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>
#include <QDateTime>
#include <cstdio>
#include <unistd.h>

namespace {

// Printed on stdout for --help, and after the error line on stderr for a usage error. The exit
// codes it lists are the ones SendToRunning and RunShellOptions return.
const char kUsage[] =
    "Usage: lumora [--minimized]\n"
    "       lumora --next | --show | --quit\n"
    "       lumora --autostart on|off\n"
    "       lumora /s | -s | /p WINDOW | -root | -window-id WINDOW\n"
    "\n"
    "Lumora keeps your desktop wallpaper changing, with pictures from your own\n"
    "folders and images it finds on the Gnutella network. Without an option it\n"
    "starts, or shows the Lumora that already runs.\n"
    "\n"
    "  --minimized         start in the tray (minimised where there is no tray)\n"
    "  --next              the running Lumora changes the wallpaper now\n"
    "  --show              the running Lumora shows its window\n"
    "  --quit              the running Lumora ends and puts your wallpaper back\n"
    "  --autostart on|off  start Lumora in the tray with your session, or stop\n"
    "                      doing so\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Screen saver:\n"
    "  /s, -s              full screen\n"
    "  /p WINDOW           inside the X11 window WINDOW (decimal id)\n"
    "  -root               in $XSCREENSAVER_WINDOW, or full screen\n"
    "  -window-id WINDOW   inside the X11 window WINDOW\n"
    "\n"
    "--next, --show and --quit exit with 0 when done, 1 when Lumora is not\n"
    "running, and 2 when it refused or did not answer (or, for --next, found\n"
    "no picture in its folders). An unknown option exits with 2.\n";

// Options of Qt's own that QApplication takes off the command line.
bool IsQtOption(const QString& a)
{
    // Compared with the option's bare name, so each entry matches the one-dash form, the two-dash
    // form and any '=value' suffix.
    static const char* const kNames[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
        "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle", "reverse", "session", "display",
        "geometry", "style", "stylesheet", "widgetcount", "nograb", "dograb", "sync", "name", "title", "visual"};
    // Strips two leading dashes, or else one character, then cuts at the first '=':
    // '--style=fusion' and '-style' both give 'style'.
    QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
    name = name.section(QLatin1Char('='), 0, 0);
    for (const char* n : kNames)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// These are the shell options Parse acts on, plus --minimized, which Parse lets through without
// choosing an action. Only --autostart also has an '=value' form.
bool Known(const QString& a)
{
    for (const char* option : {"--next", "--quit", "--show", "--minimized", "--autostart"})
        if (a == QLatin1String(option))
            return true;
    return a.startsWith(QLatin1String("--autostart="));
}

// What the screen saver's command line takes (/s, -s, /p N, /c, -root,
// -window-id N): a slash form and a single dash with s, p or c; plain words
// are the values of the switches.
bool IsSaverSwitch(const QString& a)
{
    // Any word starting with '/' counts, so '/x' is never an unknown option. A lone '-' counts
    // too.
    if (a.startsWith(QLatin1Char('/')) || a == QLatin1String("-"))
        return true;
    for (const char* form : {"-root", "--root", "-window-id", "--window-id"})
        if (a == QLatin1String(form))
            return true;
    // From here only a single dash followed by s, p or c in either case qualifies: '-S' and
    // '-preview' pass, '-x' and '--s' do not.
    if (a.size() < 2 || a[0] != QLatin1Char('-') || a[1] == QLatin1Char('-'))
        return false;
    const QChar c = a[1].toLower();
    return c == QLatin1Char('s') || c == QLatin1Char('p') || c == QLatin1Char('c');
}

// How long --quit waits for the running instance to be gone, wallpaper back.
constexpr int kQuitWaitMs = 15000;

// Maps the running instance's reply to an exit code. NoPicture and Refused both give EXIT_REFUSED
// but print different messages, and any reply not listed in the switch gets the refusal message.
int SendToRunning(const QByteArray& line)
{
    using Reply = lumora::SingleInstance::Reply;
    switch (lumora::SingleInstance::SendCommand(line)) {
    case Reply::Done:
        return EXIT_DONE;
    case Reply::NoInstance:
        std::fprintf(stderr, "Lumora is not running.\n");
        return EXIT_NOT_RUNNING;
    case Reply::NoPicture:
        std::fprintf(stderr, "Lumora found no picture to show in its folders.\n");
        return EXIT_REFUSED;
    case Reply::Refused:
        break;
    }
    std::fprintf(stderr, "Lumora did not carry out the request.\n");
    return EXIT_REFUSED;
}

// Only a Done reply starts the wait. After at most kQuitWaitMs, checked every 50 ms (about 300
// checks), it reports EXIT_DONE whether or not the instance is gone.
int Quit()
{
    const int code = SendToRunning("CLOSE_LUMORA");
    if (code != EXIT_DONE)
        return code;
    // Scripts expect the program gone, and its wallpaper back, on return.
    QElapsedTimer timer;
    timer.start();
    while (lumora::SingleInstance::IsRunning() && timer.elapsed() < kQuitWaitMs)
        QThread::msleep(50);
    return EXIT_DONE;
}

// Returns 0 or 1 directly rather than a ShellExitCode, with the error text from the autostart call
// on stderr when it fails.
int Autostart(bool on)
{
    QString error;
    const bool done = on ? lumora::EnableAutostart(lumora::AutostartProgram(), &error)
                         : lumora::DisableAutostart(&error);
    if (!done) {
        std::fprintf(stderr, "lumora: %s\n", qPrintable(error));
        return 1;
    }
    std::printf(on ? "Lumora starts with your session: %s\n" : "Lumora no longer starts with your session.\n",
                qPrintable(lumora::AutostartPath()));
    return 0;
}

} // namespace

// Scans every argument once. --help and --version return at once wherever they stand. The first
// unknown dash word sets Usage and keeps its message even if more unknown words follow. Once an
// action is chosen later commands are ignored, so '--next --quit' gives Next. Words without a dash
// match no branch and are skipped, as the values of saver switches.
ShellOptions ShellOptions::Parse(const QStringList& arguments)
{
    ShellOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            return {Help, {}};
        if (a == QLatin1String("--version"))
            return {Version, {}};
        if (a.startsWith(QLatin1Char('-')) && !Known(a) && !IsSaverSwitch(a) && !IsQtOption(a)) {
            // A typo must not start (or show) the program and look like success.
            // --help and --version later on still win.
            if (options.action != Usage)
                options = {Usage, QStringLiteral("unknown option '%1'").arg(a)};
            continue;
        }
        // Usage also stops here, so an option after an error cannot replace it. --minimized passes
        // this point, matches no branch and leaves None.
        if (options.action != None)
            continue;
        if (a == QLatin1String("--next"))
            options.action = Next;
        else if (a == QLatin1String("--quit"))
            options.action = Quit;
        else if (a == QLatin1String("--show"))
            options.action = Show;
        else if (a == QLatin1String("--autostart") || a.startsWith(QLatin1String("--autostart="))) {
            // Takes what follows the first '=', or else consumes the next argument so that it is
            // not scanned again. '--autostart' at the end, or '--autostart=', yields an empty
            // value and so a usage error.
            const QString value = a.contains(QLatin1Char('=')) ? a.section(QLatin1Char('='), 1)
                                  : i + 1 < arguments.size() ? arguments[++i]
                                                             : QString();
            if (value == QLatin1String("on"))
                options.action = AutostartOn;
            else if (value == QLatin1String("off"))
                options.action = AutostartOff;
            else
                options = {Usage, QStringLiteral("--autostart wants on or off")};
        }
    }
    return options;
}

// Arguments after the program name are decoded with the local 8-bit encoding before parsing. Only
// None lets main go on to start the program.
std::optional<int> RunShellOptions(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ShellOptions options = ShellOptions::Parse(arguments);
    switch (options.action) {
    case ShellOptions::None:
        return std::nullopt;
    case ShellOptions::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case ShellOptions::Version:
        std::printf("Lumora %s (%s)\n", LUMORA_VERSION, LUMORA_ALPHA_VERSION);
        return 0;
    case ShellOptions::Usage:
        // The error line comes first, then the whole usage text, both on stderr. Exit code 2
        // matches what the help text says about an unknown option.
        std::fprintf(stderr, "lumora: %s\n\n%s", qPrintable(options.usageError), kUsage);
        return 2;
    case ShellOptions::AutostartOn:
        return Autostart(true);
    case ShellOptions::AutostartOff:
        return Autostart(false);
    case ShellOptions::Next:
        return SendToRunning("NEXT_LUMORA");
    case ShellOptions::Show:
        return SendToRunning("SHOW_LUMORA");
    case ShellOptions::Quit:
        return Quit();
    }
    // Reached only for a value outside the enum, which then starts the program as usual.
    return std::nullopt;
}

std::string TraceLogPath()
{
    return lumora::JoinPath(lumora::GetSettingsFolder(), "lumora.log");
}

void OpenTraceLog()
{
    // The settings folder is created first so the log file can be opened there. The header line
    // with versions, process id and local ISO time is written only when SetTraceFile reports
    // success.
    lumora::MakeFolders(lumora::GetSettingsFolder());
    if (lumora::SetTraceFile(TraceLogPath()))
        lumora::Trace("---- Lumora %s (%s), process %d, %s", LUMORA_VERSION, LUMORA_ALPHA_VERSION, int(::getpid()),
            qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
}

int ShowRunningInstance(bool minimized)
{
    // A start in the tray (the session's autostart) finding one running
    // already has nothing to show.
    if (minimized)
        return 0;
    // The reply is not checked, so this path always returns 0. The modal message box appears only
    // where a tray exists.
    lumora::SingleInstance::SendCommand("SHOW_LUMORA");
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QMessageBox::information(nullptr, QStringLiteral("Lumora"),
                                 QStringLiteral("Click the Icon in the taskbar to show Lumora."));
    return 0;
}
