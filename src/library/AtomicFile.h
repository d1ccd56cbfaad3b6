// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace lumora {

// Replaces `path` as a whole or not at all: `write` fills a temporary file in
// the same folder, which is flushed to disk and renamed over `path`. When
// `write` returns false or any step fails, the temporary file is removed,
// `path` keeps its old content and the result is false.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write);

} // namespace lumora
