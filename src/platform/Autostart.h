// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace lumora {

// The program's id on the desktop: the name of its launcher, its icon and its
// metainfo file, and of the autostart entry below.
inline constexpr char kAppId[] = "org.lumora.Lumora";

// The XDG autostart entry that starts Lumora in the tray with the session:
// "$XDG_CONFIG_HOME/autostart/org.lumora.Lumora.desktop". Nothing is written
// there unless the user asks.
QString AutostartPath();

// The text of the entry for the program at `program` (an absolute path).
QString AutostartEntry(const QString& program);

// Writes the entry (replacing an older one) or removes it. True on success;
// `error` then stays empty, otherwise it says what went wrong.
bool EnableAutostart(const QString& program, QString* error);
bool DisableAutostart(QString* error);
bool IsAutostartEnabled();

// The path the session should start: the `lumora` found in PATH when it is
// this very program (an installed copy), otherwise this executable itself.
QString AutostartProgram();

// One argument of an Exec line, quoted and escaped as desktop entries want it.
QString QuoteExecArgument(const QString& argument);

} // namespace lumora
