// SPDX-License-Identifier: GPL-3.0-or-later
#include "OwnSettings.h"

#include "Folders.h"

#include <QSettings>
#include <QVariant>

namespace lumora {

QString OwnSettingsPath()
{
    return QString::fromStdString(JoinPath(GetSettingsFolder(), "lumora.ini"));
}

std::unique_ptr<QSettings> OpenOwnSettings()
{
    return std::make_unique<QSettings>(OwnSettingsPath(), QSettings::IniFormat);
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
