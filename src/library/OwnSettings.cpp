// SPDX-License-Identifier: GPL-3.0-or-later
#include "OwnSettings.h"

#include "FileNames.h"
#include "Folders.h"
#include "OwnFileReader.h"
#include "Trace.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QVariant>

namespace lumora {

QString OwnSettingsPath()
{
    return FileNameToQString(JoinPath(GetSettingsFolder(), "lumora.ini"));
}

namespace {

// A few keys per feature and one per folder: a file larger than this was
// not written by us.
constexpr qint64 kMaxOwnSettingsBytes = 1 << 20;

// QSettings opens the file by name and reads it whole, so it is checked
// first: a FIFO would block the start, a device or a huge file fill memory.
// What is refused is reported once per path and left in place.
bool OwnSettingsReadable(const QString& path)
{
    static QString reported;
    const std::string name = QStringToFileName(path);
    OwnFileStatus status;
    const int fd = OpenOwnFile(name, nullptr, &status);
    bool usable = status == OwnFileStatus::Missing;
    const char* why = "cannot be opened";
    if (fd >= 0) {
        struct stat st {};
        usable = ::fstat(fd, &st) == 0 && st.st_size <= kMaxOwnSettingsBytes;
        why = "is larger than 1 MiB";
        ::close(fd);
    } else if (status == OwnFileStatus::NotRegular) {
        why = "is no regular file";
    }
    if (!usable && reported != path) {
        reported = path;
        Trace("settings: %s %s; its settings take their defaults and the file is left as it is", name.c_str(), why);
    }
    return usable;
}

} // namespace

std::unique_ptr<QSettings> OpenOwnSettings()
{
    const QString path = OwnSettingsPath();
    if (OwnSettingsReadable(path))
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    // A name below a file that is no folder: nothing is read, every write
    // fails, and the refused file stays as it is.
    return std::make_unique<QSettings>(QStringLiteral("/dev/null/lumora.ini"), QSettings::IniFormat);
}

int ReadOwnInt(const QString& key, int fallback, int low, int high)
{
    const QVariant value = OpenOwnSettings()->value(key);
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!value.isValid() || !ok)
        return fallback;
    if (number < low)
        return low;
    if (number > high)
        return high;
    return static_cast<int>(number);
}

bool ReadOwnBool(const QString& key, bool fallback)
{
    const QVariant value = OpenOwnSettings()->value(key);
    if (!value.isValid())
        return fallback;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

QString ReadOwnString(const QString& key, const QString& fallback)
{
    const QVariant value = OpenOwnSettings()->value(key);
    return value.isValid() ? value.toString() : fallback;
}

bool WriteOwnValue(const QString& key, const QVariant& value)
{
    auto settings = OpenOwnSettings();
    settings->setValue(key, value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace lumora
