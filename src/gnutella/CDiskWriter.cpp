// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDiskWriter.h"

#include "CCallbackRegistry.h"
#include "CDownload.h"
#include "GnutellaTypes.h"
#include "Sha1Digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lumora {

namespace {

// Owns the FILE* from fdopen. The destructor closes it only when Close() was not called, because
// Close() sets file_ to null.
class StdioFile final : public IDownloadFile {
public:
    explicit StdioFile(FILE* file) : file_(file)
    {
        // A body comes in 4096-byte chunks; a larger buffer saves system calls.
        std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
    }
    ~StdioFile() override
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    bool Write(const void* data, size_t n) override { return std::fwrite(data, 1, n, file_) == n; }
    // fstat on the open descriptor names the file actually opened, even if the path has since been
    // replaced.
    bool Identity(uint64_t& device, uint64_t& inode) override
    {
        struct stat st{};
        if (file_ == nullptr || ::fstat(::fileno(file_), &st) != 0)
            return false;
        device = uint64_t(st.st_dev);
        inode = uint64_t(st.st_ino);
        return true;
    }
    // Flush and ferror come first, so buffered data that never reached the file counts as failure.
    // fclose runs even when the flush failed, so the descriptor is not leaked.
    bool Close() override
    {
        const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok && closed;
    }

private:
    FILE* file_;
};

} // namespace

// With O_EXCL an existing path fails with EEXIST, which Create reads to try the chooser's next
// name. O_NOFOLLOW refuses a link as the last path component.
std::unique_ptr<IDownloadFile> OpenStdioDownloadFile(const std::string& path)
{
    // Whatever is there already, a picture the user kept or a link, is not ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    // The file was just created by this call, so it is removed. errno is saved and restored around
    // close and unlink so the caller sees the fdopen error and not theirs; it is not EEXIST, so
    // Create stops trying names.
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        return nullptr;
    }
    return std::make_unique<StdioFile>(file);
}

CDiskWriter::CDiskWriter(CCallbackRegistry& registry, std::function<void()> wake,
                         std::function<void(const std::string&)> log)
    : registry_(registry), wake_(std::move(wake)), log_(std::move(log)), opener_(OpenStdioDownloadFile)
{
}

CDiskWriter::~CDiskWriter()
{
    Stop();
}

void CDiskWriter::SetOpener(DownloadFileOpener opener)
{
    std::lock_guard<std::mutex> guard(lock_);
    // An empty opener falls back to the stdio one, so the copy RunOnce takes is never empty.
    opener_ = opener ? std::move(opener) : DownloadFileOpener(OpenStdioDownloadFile);
}

// A second Start() while threads run does nothing. stop_ is cleared so a Start() after Stop()
// works again.
void CDiskWriter::Start()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (threaded_)
        return;
    stop_ = false;
    threaded_ = true;
    for (int i = 0; i < kThreads; ++i)
        threads_.emplace_back([this] { ThreadMain(); });
}

// ThreadMain returns only once the queue is empty, so the threads drain what was queued before
// they exit. threaded_ is cleared before the loop below, so RunQueued does not notify and the
// remaining jobs run here.
void CDiskWriter::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!threaded_)
            return;
        stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    std::unique_lock<std::mutex> lock(lock_);
    threaded_ = false;
    // Work queued while the threads were ending is done here.
    while (!queue_.empty()) {
        JobPtr job = queue_.front();
        queue_.pop_front();
        RunQueued(job, lock);
    }
}

// scheduled_ is cleared and running_ set first, so Schedule ignores the job during its unlocked
// I/O. Chunks added meanwhile are picked up by HasWork below. Example: job A holds 3 chunks and B
// 1; A writes one, is queued behind B, B writes, then A continues.
void CDiskWriter::RunQueued(const JobPtr& job, std::unique_lock<std::mutex>& lock)
{
    job->scheduled_ = false;
    job->running_ = true;
    RunOnce(job, lock);
    job->running_ = false;
    if (HasWork(*job) && !job->scheduled_) {
        // Behind the other downloads' work, so one file cannot hold up the rest.
        job->scheduled_ = true;
        queue_.push_back(job);
        if (threaded_)
            ready_.notify_one();
    }
}

// The reference taken here is released in ~Job. Scheduling at once makes opening the file the
// job's first piece of work; without threads the file exists before Begin returns.
CDiskWriter::JobPtr CDiskWriter::Begin(CDownload* download)
{
    auto job = std::make_shared<Job>();
    job->writer_ = this;
    download->AddRef();
    job->download_ = download;
    std::unique_lock<std::mutex> lock(lock_);
    Schedule(job, lock);
    return job;
}

// The caller holds the lock. Without threads every queued job is run right here until none has
// work; RunOnce lets the lock go around file I/O.
void CDiskWriter::Schedule(const JobPtr& job, std::unique_lock<std::mutex>& lock)
{
    // A job being written is queued again by its own thread when done with
    // the piece, never twice.
    if (job->scheduled_ || job->running_ || job->done_)
        return;
    job->scheduled_ = true;
    queue_.push_back(job);
    if (threaded_) {
        ready_.notify_one();
        return;
    }
    while (!queue_.empty()) {
        JobPtr next = queue_.front();
        queue_.pop_front();
        RunQueued(next, lock);
    }
}

// The wait ends on stop or work, but the loop returns only on an empty queue.
void CDiskWriter::ThreadMain()
{
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        JobPtr job = queue_.front();
        queue_.pop_front();
        RunQueued(job, lock);
    }
}

// An unopened job always has work (creating its file); an abandoned one has cleanup to do; a done
// one never has work.
bool CDiskWriter::HasWork(const Job& job) const
{
    return !job.done_ && (!job.opened_ || !job.chunks_.empty() || job.finishRequested_ || job.abandoned_);
}

// The file is closed and the partial file removed without the lock. done_ is set only after
// relocking, so Done() turns true once the file is gone.
void CDiskWriter::Fail(Job& job, std::unique_lock<std::mutex>& lock)
{
    std::unique_ptr<IDownloadFile> file = std::move(job.file_);
    job.chunks_.clear();
    job.queuedBytes_ = 0;
    const std::string path = job.download_->GetLocalPath();
    lock.unlock();
    if (file)
        file->Close();
    job.download_->RemoveCreatedFile();
    if (log_)
        log_("Writing " + path + " failed, download abandoned\r\n");
    lock.lock();
    job.failed_ = true;
    job.done_ = true;
}

// Each call does one piece, in this order: abandon cleanup, opening, one chunk, finishing.
// Whatever is needed after unlocking is moved out or copied while the lock is held.
void CDiskWriter::RunOnce(const JobPtr& job, std::unique_lock<std::mutex>& lock)
{
    Job& j = *job;
    if (j.done_)
        return;
    bool wake = false;
    // No event is queued on this path. The file is removed only when it was opened, and
    // RemoveCreatedFile still checks it is the file created.
    if (j.abandoned_) {
        std::unique_ptr<IDownloadFile> file = std::move(j.file_);
        const bool opened = j.opened_;
        j.chunks_.clear();
        j.queuedBytes_ = 0;
        j.done_ = true;
        lock.unlock();
        if (file)
            file->Close();
        if (opened)
            j.download_->RemoveCreatedFile();
        lock.lock();
        return;
    }
    if (!j.opened_) {
        const DownloadFileOpener opener = opener_;
        lock.unlock();
        std::unique_ptr<IDownloadFile> file = Create(opener, *j.download_);
        // A failed digest leaves the hash empty, which no announced URN matches.
        auto digest = std::make_unique<CSha1Digest>();
        lock.lock();
        j.digest_ = std::move(digest);
        j.opened_ = true;
        j.file_ = std::move(file);
        if (!j.file_) {
            Fail(j, lock);
            wake = true;
        }
    } else if (!j.chunks_.empty()) {
        // The chunk is taken out before unlocking, so Write can append while it is written.
        // queuedBytes_ drops only afterwards, so Reserve still counts it. Example: 1 MiB queued
        // with a 4096-byte chunk in flight makes Reserve(4096) fail until that write ends.
        const std::string chunk = std::move(j.chunks_.front());
        j.chunks_.pop_front();
        IDownloadFile* file = j.file_.get();
        lock.unlock();
        const bool ok = file->Write(chunk.data(), chunk.size());
        if (ok)
            j.digest_->Update(chunk.data(), chunk.size());
        lock.lock();
        j.queuedBytes_ -= chunk.size();
        if (!ok) {
            Fail(j, lock);
            wake = true;
        } else if (!j.abandoned_) {
            j.download_->SetCode(DL_RECEIVE_BODY);
            j.download_->ConsumeRemaining(static_cast<int>(chunk.size()));
            registry_.QueueEvent(j.download_, DL_RECEIVE_BODY);
        }
        // Reserve refused this job; a written chunk freed room, so the handler is woken.
        if (j.blocked_) {
            j.blocked_ = false;
            wake = true;
        }
    } else if (j.finishRequested_) {
        std::unique_ptr<IDownloadFile> file = std::move(j.file_);
        lock.unlock();
        const bool ok = file->Close();
        // The digest is finalised only for a file that closed cleanly.
        const std::string sha1 = ok ? j.digest_->Final() : std::string();
        lock.lock();
        if (!ok) {
            Fail(j, lock);
        } else if (j.abandoned_) {
            j.download_->RemoveCreatedFile();
        } else {
            j.download_->SetBodySha1(sha1);
            j.download_->SetCode(DL_COMPLETE);
            registry_.QueueEvent(j.download_, DL_COMPLETE);
        }
        j.done_ = true;
        wake = true;
    }
    // wake_ runs without the writer's lock.
    if (wake && wake_) {
        lock.unlock();
        wake_();
        lock.lock();
    }
}

// Tries the target, then ChooseTarget(1), (2) and so on, up to kMaxTargetAttempts + 1 opens. It
// stops on any error but EEXIST or on an empty name. Example: target exists and chooser(1) is
// free, so attempt 1 is recorded and logged.
std::unique_ptr<IDownloadFile> CDiskWriter::Create(const DownloadFileOpener& opener, CDownload& download)
{
    const std::string target = download.GetTargetPath();
    std::string path = target;
    for (int attempt = 0; attempt <= kMaxTargetAttempts && !path.empty(); ++attempt) {
        // Cleared so an errno left by earlier code is not read as EEXIST.
        errno = 0;
        std::unique_ptr<IDownloadFile> file = opener(path);
        if (file) {
            uint64_t device = 0, inode = 0;
            struct stat st{};
            // An opener that cannot tell falls back on the path, at once.
            if (!file->Identity(device, inode) && ::lstat(path.c_str(), &st) == 0) {
                device = uint64_t(st.st_dev);
                inode = uint64_t(st.st_ino);
            }
            download.SetCreatedFile(path, attempt, device, inode);
            if (attempt > 0 && log_)
                log_(target + " exists, saving as " + path + "\r\n");
            return file;
        }
        if (errno != EEXIST)
            break;
        path = download.ChooseTarget(attempt + 1);
    }
    // Only an empty name from the chooser is logged here; running out of attempts or another error
    // is not.
    if (path.empty() && log_)
        log_("No free name for " + target + "\r\n");
    return nullptr;
}

CDiskWriter::Job::~Job()
{
    if (download_ != nullptr)
        download_->Release();
}

// An empty queue takes any n, so a chunk larger than the bound still goes through (queued 0, n 2
// MiB: true). A refusal sets blocked_, so RunOnce calls wake once a chunk is written.
bool CDiskWriter::Job::Reserve(size_t n)
{
    std::lock_guard<std::mutex> guard(writer_->lock_);
    if (queuedBytes_ == 0 || queuedBytes_ + n <= kMaxQueuedBytes)
        return true;
    blocked_ = true;
    return false;
}

// The bytes are copied into the queue; after done or abandon they are dropped.
void CDiskWriter::Job::Write(const char* data, size_t n)
{
    std::unique_lock<std::mutex> lock(writer_->lock_);
    if (done_ || abandoned_)
        return;
    chunks_.emplace_back(data, n);
    queuedBytes_ += n;
    writer_->Schedule(shared_from_this(), lock);
}

// Only the first call counts; the close waits behind the queued chunks, since RunOnce writes all
// chunks first.
void CDiskWriter::Job::Finish()
{
    std::unique_lock<std::mutex> lock(writer_->lock_);
    if (done_ || abandoned_ || finishRequested_)
        return;
    finishRequested_ = true;
    writer_->Schedule(shared_from_this(), lock);
}

// abandoned_ is set under the lock that RunOnce checks after each write, so no event is queued
// once this returns.
void CDiskWriter::Job::Abandon()
{
    std::unique_lock<std::mutex> lock(writer_->lock_);
    if (done_ || abandoned_)
        return;
    abandoned_ = true;
    writer_->Schedule(shared_from_this(), lock);
}

// Read under the writer's lock, as the writing threads set it.
bool CDiskWriter::Job::Done()
{
    std::lock_guard<std::mutex> guard(writer_->lock_);
    return done_;
}

bool CDiskWriter::Job::Failed()
{
    std::lock_guard<std::mutex> guard(writer_->lock_);
    return failed_;
}

} // namespace lumora
