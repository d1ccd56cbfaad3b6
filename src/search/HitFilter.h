// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ISearchLibrary.h"

#include <cstdint>
#include <functional>
#include <string>

namespace lumora {

// Why a query-hit result was dropped, in the order the tests run.
enum class HitVerdict {
    Accepted,
    LineBreak,    // CR or LF in the name: it would split a line of the result list
    NameTooLong,  // length not below maxNameLength
    TooSmall,     // not above minSizeKb * 1024 bytes
    TooLarge,     // not below maxSizeKb * 1024 bytes
    BlockedWord,  // one of the fixed words, in the lower-cased name
    ExcludedWord, // the user's excluded words (AcceptsName)
};

const char* HitVerdictName(HitVerdict verdict);

// The lower-cased copy that the word tests look at (ASCII letters only; the
// bytes of other characters stay as they are).
std::string LowerCaseName(const std::string& name);

// Runs the result tests in order; the first that fails decides. acceptsName
// gets the lower-cased name.
HitVerdict FilterHit(const std::string& name, uint32_t sizeBytes, const SearchSettings& settings,
                     const std::function<bool(const std::string&)>& acceptsName);

} // namespace lumora
