// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>
#include <string>
#include <string_view>

class QFile;

namespace lumora {

// File names on Linux are bytes, and not every name is UTF-8 (a picture
// copied from an old camera card, a folder made under another locale). Qt's
// QFile::decodeName turns such bytes into U+FFFD and cannot give them back,
// so Lumora keeps paths as bytes (std::string) wherever it stores them, and
// converts to and from QString here only:
//
// - FileNameToQString decodes UTF-8 and keeps each byte that is no part of
//   valid UTF-8 as the lone surrogate U+DC80 + byte (as Python's
//   "surrogateescape" does); valid UTF-8 never decodes to those, so
//   QStringToFileName gives back exactly the bytes it was given.
// - A QString made so may hold lone surrogates, which Qt's own file classes
//   would encode as '?': files are opened by their bytes with OpenFileByName.
QString FileNameToQString(std::string_view bytes);
std::string QStringToFileName(const QString& name);

// Opens `path` (bytes) into `file`: ReadOnly, or WriteOnly (created with
// mode 0666 less the umask, or truncated). False, with errno, when it cannot.
bool OpenFileByName(QFile& file, const std::string& path, QIODevice::OpenMode mode);

} // namespace lumora
