// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace lumora {

// Lumora's own settings: everything that "settings.00c" has no field for
// (screens, dark and light sets, lock screen, smallest picture, ...). An INI
// file "lumora.ini" next to "settings.00c", so that the older file stays
// exactly what an earlier Lumora reads and writes.
//
// Keys are "Group/key"; each feature names its own keys where it reads them.
// A missing or unreadable file gives every key its default, and a value
// of the wrong type reads as the default too.
QString OwnSettingsPath();

// A QSettings on OwnSettingsPath() in INI format. Writes reach the disk on
// Sync() or when the object is destroyed. Only the UI thread uses it.
std::unique_ptr<QSettings> OpenOwnSettings();

// Reads an integer key clamped to [low, high]; `fallback` when the key is
// missing or not a number.
int ReadOwnInt(const QString& key, int fallback, int low, int high);
bool ReadOwnBool(const QString& key, bool fallback);
QString ReadOwnString(const QString& key, const QString& fallback = {});

// Writes one key and syncs; false when the file could not be written.
bool WriteOwnValue(const QString& key, const QVariant& value);

} // namespace lumora
