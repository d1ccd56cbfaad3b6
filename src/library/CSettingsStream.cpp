// SPDX-License-Identifier: GPL-3.0-or-later
#include "CSettingsStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Strings are read in slices of this size so that a forged length never
// turns into one large allocation.
constexpr size_t kReadSlice = 64 * 1024;

} // namespace

CSettingsStream::CSettingsStream(std::FILE* file) : file_(file) {}

bool CSettingsStream::WriteBytes(const void* data, size_t n)
{
    // A zero-length write succeeds even without a file and never sets the failure flag.
    if (n == 0)
        return true;
    if (!file_ || std::fwrite(data, 1, n, file_) != n) {
        failed_ = true;
        return false;
    }
    return true;
}

bool CSettingsStream::WriteString(const std::string& text)
{
    // The length must fit the 32-bit count; a longer text writes nothing and marks the stream
    // failed.
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        failed_ = true;
        return false;
    }
    if (!WriteUInt32(static_cast<uint32_t>(text.size())))
        return false;
    return WriteBytes(text.data(), text.size());
}

bool CSettingsStream::WriteBool(bool value) { return WriteByte(value ? 1 : 0); }

bool CSettingsStream::WriteByte(uint8_t value) { return WriteBytes(&value, 1); }

bool CSettingsStream::WriteInt32(int32_t value) { return WriteUInt32(static_cast<uint32_t>(value)); }

bool CSettingsStream::WriteUInt32(uint32_t value)
{
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value),
        static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 24),
    };
    return WriteBytes(bytes, sizeof bytes);
}

bool CSettingsStream::ReadBytes(void* data, size_t n)
{
    if (n == 0)
        return true;
    // Once the stream has failed, every later read fails at once, so a run of reads stops at the
    // first short one. The budget is taken before reading, even if the read then falls short.
    if (!file_ || failed_ || !TakeReadBudget(n)) {
        failed_ = true;
        return false;
    }
    // Read aside first: a short read must not leave half a field behind.
    unsigned char small[8];
    // Fields of up to 8 bytes are read through a stack buffer; larger ones are read in slices.
    if (n <= sizeof small) {
        if (std::fread(small, 1, n, file_) != n) {
            failed_ = true;
            return false;
        }
        std::memcpy(data, small, n);
        return true;
    }
    std::string buffer;
    size_t done = 0;
    while (done < n) {
        // The buffer grows one slice at a time, only after the previous slice has arrived.
        const size_t slice = std::min(kReadSlice, n - done);
        buffer.resize(done + slice);
        if (std::fread(buffer.data() + done, 1, slice, file_) != slice) {
            failed_ = true;
            return false;
        }
        done += slice;
    }
    std::memcpy(data, buffer.data(), n);
    return true;
}

std::string CSettingsStream::ReadString()
{
    uint32_t length = 0;
    // A failed length read and a zero length both return empty without touching the budget.
    if (!ReadUInt32(length) || length == 0)
        return {};
    if (!TakeReadBudget(length))
        return {};
    std::string text;
    size_t done = 0;
    while (done < length) {
        const size_t slice = std::min<size_t>(kReadSlice, length - done);
        text.resize(done + slice);
        if (std::fread(text.data() + done, 1, slice, file_) != slice) {
            failed_ = true;
            return {};
        }
        done += slice;
    }
    // The whole length has already been charged to the budget: "ab\0cd" returns "ab" and costs 5
    // bytes.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

bool CSettingsStream::ReadBool(bool& value)
{
    uint8_t byte = 0;
    if (!ReadByte(byte))
        return false;
    value = byte != 0;
    return true;
}

bool CSettingsStream::ReadByte(uint8_t& value) { return ReadBytes(&value, 1); }

bool CSettingsStream::ReadInt32(int32_t& value)
{
    uint32_t raw = 0;
    if (!ReadUInt32(raw))
        return false;
    value = static_cast<int32_t>(raw);
    return true;
}

bool CSettingsStream::ReadUInt32(uint32_t& value)
{
    unsigned char bytes[4];
    if (!ReadBytes(bytes, sizeof bytes))
        return false;
    // Bytes 04 03 02 01 become 0x01020304.
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

bool CSettingsStream::Failed() const { return failed_; }

bool CSettingsStream::TakeReadBudget(size_t n)
{
    // The remaining budget is the limit minus the total, clamped at zero: with a limit of 100 and
    // 96 bytes taken, n = 4 passes and n = 5 fails.
    if (n > readLimit_ - std::min(readTotal_, readLimit_)) {
        failed_ = true;
        return false;
    }
    readTotal_ += n;
    return true;
}
