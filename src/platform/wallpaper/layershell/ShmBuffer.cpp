// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShmBuffer.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace lumora::layershell {

ShmBuffer::ShmBuffer(wl_shm* shm, int width, int height)
{
    // Any early return leaves buffer_ null, so Valid() is false. At 4 bytes per pixel, 2560×1440
    // gives a stride of 10240 and 14,745,600 bytes.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768)
        return;
    const int stride = width * 4;
    size_ = size_t(stride) * size_t(height);
    const int fd = ::memfd_create("lumora-wallpaper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        std::perror("lumora-wallpaper-layer: memfd_create");
        return;
    }
    if (::ftruncate(fd, off_t(size_)) != 0) {
        std::perror("lumora-wallpaper-layer: ftruncate");
        ::close(fd);
        return;
    }
    // The compositor maps the same pages; it must never see them shrink.
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    memory_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory_ == MAP_FAILED) {
        memory_ = nullptr;
        ::close(fd);
        return;
    }
    // The new buffer keeps the memory, so the pool and the fd can be closed right after.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(size_));
    buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    static const wl_buffer_listener listener = {&ShmBuffer::OnRelease};
    wl_buffer_add_listener(buffer_, &listener, this);
    // This QImage constructor wraps the mapped memory without copying, so drawing into Pixels()
    // writes straight into the shared pages.
    pixels_ = QImage(static_cast<uchar*>(memory_), width, height, stride, QImage::Format_RGB32);
}

ShmBuffer::~ShmBuffer()
{
    // The image is dropped before munmap because it points into the mapping.
    pixels_ = QImage();
    if (buffer_)
        wl_buffer_destroy(buffer_);
    if (memory_)
        ::munmap(memory_, size_);
}

void ShmBuffer::OnRelease(void* data, wl_buffer*)
{
    // MarkBusy clears this flag after each commit, and the compositor's release event sets it
    // again.
    static_cast<ShmBuffer*>(data)->released_ = true;
}

} // namespace lumora::layershell
