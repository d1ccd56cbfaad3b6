// SPDX-License-Identifier: GPL-3.0-or-later
#include "SavingWallpaper.h"

#include "WallpaperRestoreRecord.h"

#include <QImage>

namespace lumora {

SavingWallpaper::Launcher SavingWallpaper::LauncherFor(const DesktopWallpaper& backend)
{
    // When GetOnAnyThread is false, the save runs inside the constructor's launch call, and the
    // returned empty thread is not joinable.
    if (backend.GetOnAnyThread())
        return [](std::function<void()> save) { return std::thread(std::move(save)); };
    return [](std::function<void()> save) {
        save();
        return std::thread();
    };
}

SavingWallpaper::SavingWallpaper(DesktopWallpaper& backend, WallpaperRestoreRecord& record, const Launcher& launch)
    : backend_(backend)
    , record_(record)
{
    // The thread is assigned in the body, after every member is initialised, because the launched
    // thread may call SaveOrWait at once.
    thread_ = launch([this] { SaveOrWait(); });
}

SavingWallpaper::~SavingWallpaper()
{
    // Joining keeps the save thread from running on a destroyed object.
    if (thread_.joinable())
        thread_.join();
}

void SavingWallpaper::SaveOrWait() const
{
    std::unique_lock lock(mutex_);
    // Whichever caller comes first, the launcher's thread or any method, makes the save. It marks
    // Saving and drops the lock so that later callers block on saved_ rather than on a save
    // holding the mutex.
    if (state_ == State::NotBegun) {
        state_ = State::Saving;
        lock.unlock();
        std::string text = record_.Begin(backend_);
        lock.lock();
        text_ = std::move(text);
        state_ = State::Saved;
        saved_.notify_all();
        return;
    }
    // Callers that arrive during Saving sleep until Saved. After Saved, the predicate holds at
    // once and the call returns immediately.
    saved_.wait(lock, [this] { return state_ == State::Saved; });
}

std::string SavingWallpaper::Saved()
{
    SaveOrWait();
    // text_ is written only once, under the lock, before Saved is set. This caller has already
    // seen Saved, so it can read text_ here without the lock.
    return text_;
}

// Each forwarding method below waits for the save first, so no backend call overlaps the save
// thread.
std::string SavingWallpaper::Get()
{
    SaveOrWait();
    return backend_.Get();
}

bool SavingWallpaper::Set(const std::string& imagePath)
{
    SaveOrWait();
    return backend_.Set(imagePath);
}

bool SavingWallpaper::SetPicture(const std::string& imagePath, const QImage& picture)
{
    SaveOrWait();
    return backend_.SetPicture(imagePath, picture);
}

std::function<bool()> SavingWallpaper::PrepareSet(const std::string& imagePath, const QImage& picture)
{
    SaveOrWait();
    return backend_.PrepareSet(imagePath, picture);
}

QSize SavingWallpaper::CoverSize()
{
    SaveOrWait();
    return backend_.CoverSize();
}

std::vector<MonitorInfo> SavingWallpaper::Monitors()
{
    SaveOrWait();
    return backend_.Monitors();
}

bool SavingWallpaper::SetPerScreen(const std::vector<ScreenPicture>& pictures)
{
    SaveOrWait();
    return backend_.SetPerScreen(pictures);
}

bool SavingWallpaper::SetLightDark(const std::string& lightPath, const std::string& darkPath)
{
    SaveOrWait();
    return backend_.SetLightDark(lightPath, darkPath);
}

bool SavingWallpaper::HasLightDark() const
{
    SaveOrWait();
    return backend_.HasLightDark();
}

bool SavingWallpaper::SetPerScreenImages(const std::vector<ScreenPicture>& pictures, const std::vector<QImage>& images)
{
    SaveOrWait();
    return backend_.SetPerScreenImages(pictures, images);
}

bool SavingWallpaper::Restore(const std::string& saved)
{
    SaveOrWait();
    return backend_.Restore(saved);
}

void SavingWallpaper::ForgetSaved(const std::string& saved)
{
    SaveOrWait();
    backend_.ForgetSaved(saved);
}

} // namespace lumora
