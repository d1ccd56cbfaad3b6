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

// A process killed between creating the temporary file and the rename leaves
// it behind as `path` + "." + six letters or digits. Removes such files of
// `path` in its folder, and nothing else: only that exact name shape, only
// regular files, only files owned by this user. Call it only while no other
// process of ours may be writing `path`. Returns how many were removed.
int RemoveAtomicWriteLeftovers(const std::string& path);

} // namespace lumora
