// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Reader and writer of the settings file's primitive values over a binary
// stdio stream that the caller opened and closes. Integers are 32-bit
// little-endian whatever the host; a string is a 32-bit byte count followed
// by the bytes, and an empty string stands for "none".
class CSettingsStream {
public:
    explicit CSettingsStream(std::FILE* file);
    CSettingsStream(const CSettingsStream&) = delete;
    CSettingsStream& operator=(const CSettingsStream&) = delete;

    // True when all n bytes were written.
    bool WriteBytes(const void* data, size_t n);
    // Length 0 for an empty text; the bytes are skipped when the length
    // could not be written.
    bool WriteString(const std::string& text);
    bool WriteBool(bool value);
    bool WriteByte(uint8_t value);
    bool WriteInt32(int32_t value);
    bool WriteUInt32(uint32_t value);

    // True when all n bytes were read. On a short read `data` is left as it
    // was, so a field that cannot be read keeps its value.
    bool ReadBytes(void* data, size_t n);
    // Empty for a failed read, a length of 0, or a length that runs past the
    // end of the file. Memory grows only with bytes actually read, so an absurd
    // length costs no more than the file holds. Text after an embedded NUL is
    // dropped, as the program handles its strings as C strings.
    std::string ReadString();
    bool ReadBool(bool& value);
    bool ReadByte(uint8_t& value);
    bool ReadInt32(int32_t& value);
    bool ReadUInt32(uint32_t& value);

    // A read or a write fell short at some point.
    bool Failed() const;

    // Reads stop (as at the end of the file) after this many bytes in all,
    // so that a file grown huge is not read to its end.
    void LimitReading(size_t bytes) { readLimit_ = bytes; }

private:
    // Counts n bytes against the reading limit; false, and failed, past it.
    bool TakeReadBudget(size_t n);

    std::FILE* file_;
    bool failed_ = false;
    size_t readLimit_ = SIZE_MAX;
    size_t readTotal_ = 0;
};
