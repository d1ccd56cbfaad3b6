// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

struct wl_buffer;
struct wl_shm;

namespace lumora::layershell {

// One XRGB8888 picture in shared memory (a memfd), as a wl_buffer. The
// compositor reads it after the commit, so it lives until the compositor
// releases it, even when a newer picture has taken its place.
class ShmBuffer {
public:
    // Null when the memory cannot be had; check Valid().
    ShmBuffer(wl_shm* shm, int width, int height);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    bool Valid() const { return buffer_ != nullptr; }
    wl_buffer* Buffer() const { return buffer_; }
    // The pixels as an RGB32 image over the shared memory: Qt's 0xffRRGGBB
    // words are XRGB8888 in the compositor's byte order.
    QImage& Pixels() { return pixels_; }
    bool Released() const { return released_; }
    void MarkBusy() { released_ = false; }

private:
    static void OnRelease(void* data, wl_buffer* buffer);

    wl_buffer* buffer_ = nullptr;
    void* memory_ = nullptr;
    size_t size_ = 0;
    QImage pixels_;
    bool released_ = true;
};

} // namespace lumora::layershell
