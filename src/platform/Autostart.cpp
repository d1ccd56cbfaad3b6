// SPDX-License-Identifier: GPL-3.0-or-later
#include "Autostart.h"

#include "Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace lumora {

QString AutostartPath()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME, with ~/.config by default.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // With the default config folder this becomes "~/.config/autostart/org.lumora.Lumora.desktop".
    return config + QStringLiteral("/autostart/") + QLatin1String(kAppId) + QStringLiteral(".desktop");
}

QString QuoteExecArgument(const QString& argument)
{
    // Reserved characters force quoting; inside quotes ", `, $ and \ take a
    // backslash. The whole line is a string value too, so every backslash is
    // doubled once more, and % would start a field code.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted so that it still stands as an argument (""), rather than
    // vanishing from the Exec line.
    bool quote = argument.isEmpty();
    for (QChar c : argument)
        quote = quote || reserved.contains(c);
    QString out;
    for (QChar c : argument) {
        // '%' is doubled whether or not the argument is quoted.
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')))
            out += QStringLiteral("\\\\") + c;
        else if (quote && c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

QString AutostartEntry(const QString& program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Lumora\n"
                          "GenericName=Wallpaper Changer\n"
                          "Comment=Keeps the desktop wallpaper changing; starts in the tray\n"
                          "Icon=%1\n"
                          "Exec=%2 --minimized\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QLatin1String(kAppId), QuoteExecArgument(program));
}

bool EnableAutostart(const QString& program, QString* error)
{
    const QString path = AutostartPath();
    // Creates the autostart folder when it is missing; mkpath also succeeds when it exists
    // already.
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).path());
        return false;
    }
    // QSaveFile writes to a temporary file and renames it on commit, so an older entry is replaced
    // whole or left as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(AutostartEntry(program).toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    error->clear();
    return true;
}

bool DisableAutostart(QString* error)
{
    QFile file(AutostartPath());
    // A missing entry counts as disabled already, so it is no error.
    if (file.exists() && !file.remove()) {
        *error = QStringLiteral("cannot remove %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    error->clear();
    return true;
}

bool IsAutostartEnabled()
{
    return QFileInfo::exists(AutostartPath());
}

QString AutostartProgram()
{
    // The running executable with every link resolved.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString found = QStandardPaths::findExecutable(QStringLiteral("lumora"));
    // The PATH copy is chosen only when it resolves to this very file. Its absolute path is
    // written unresolved, so the entry names the command as found in PATH.
    if (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == self)
        return QFileInfo(found).absoluteFilePath();
    return self;
}

} // namespace lumora
