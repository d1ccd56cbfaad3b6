// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace lumora::test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Replaces the file with exactly these bytes. Throws when it cannot, so a
// fixture that was never written cannot pass for an empty one.
void WriteFile(const std::string& path, const std::string& data);

} // namespace lumora::test
