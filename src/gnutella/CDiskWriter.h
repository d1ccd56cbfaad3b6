// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora {

class CCallbackRegistry;
class CDownload;
class CSha1Digest;

// One local file being written.
class IDownloadFile {
public:
    virtual ~IDownloadFile() = default;
    virtual bool Write(const void* data, size_t n) = 0;
    // Flushes and closes; false when anything written did not reach the file.
    virtual bool Close() = 0;
    // The device and inode of the open file; false when unknown.
    virtual bool Identity(uint64_t& /*device*/, uint64_t& /*inode*/) { return false; }
};

// Creates the file, never opening one that exists (errno EEXIST then).
// Null when the file cannot be created.
using DownloadFileOpener = std::function<std::unique_ptr<IDownloadFile>(const std::string& path)>;
std::unique_ptr<IDownloadFile> OpenStdioDownloadFile(const std::string& path);

// Writes the bodies of downloads on a thread of its own, so that a slow disk
// holds up neither the socket thread nor the node lock. Each download queues
// at most kMaxQueuedBytes; beyond that its connection is simply not read.
// The chunk event (8) of a download is raised once its chunk is written, the
// complete event (9) once its file is closed without error, with the SHA-1
// of the body computed on the way (so nobody reads the file again to check
// it). A file that fails, or whose download is abandoned, is deleted; only
// the file the job created is ever deleted (CDownload::RemoveCreatedFile).
// A target is never opened when it exists: the download's chooser names the
// next path to try, at most kMaxTargetAttempts times.
// Until Start() (and after Stop()) the work is done at once on the calling
// thread, so handlers driven by hand need no thread.
class CDiskWriter {
public:
    static constexpr size_t kMaxQueuedBytes = 1 << 20;
    // Writing threads: a write that hangs (a slow or stuck disk, a network
    // folder) holds up only its own download while another thread serves
    // the rest. A job runs on one thread at a time, so its events stay in order.
    static constexpr int kThreads = 4;
    static constexpr int kMaxTargetAttempts = 1000;

    class Job;
    using JobPtr = std::shared_ptr<Job>;

    // `wake` is called (without any lock of the writer) when a job that had
    // no room has room again or when a job is done.
    CDiskWriter(CCallbackRegistry& registry, std::function<void()> wake,
                std::function<void(const std::string&)> log);
    ~CDiskWriter();
    CDiskWriter(const CDiskWriter&) = delete;
    CDiskWriter& operator=(const CDiskWriter&) = delete;

    // Set before Start().
    void SetOpener(DownloadFileOpener opener);
    void Start();
    // Finishes the queued work (abandoned jobs only delete their files) and
    // joins the thread.
    void Stop();

    // The file is created by the writer, before the first chunk.
    JobPtr Begin(CDownload* download);

    // The handler's side of one download; the handler's lock is held.
    class Job : public std::enable_shared_from_this<Job> {
    public:
        ~Job();
        // True when n more bytes fit; when false, `wake` comes once they do.
        bool Reserve(size_t n);
        void Write(const char* data, size_t n);
        // After the last chunk: closes the file.
        void Finish();
        // No event of this job follows once this returns; the file is deleted.
        void Abandon();
        bool Done();
        bool Failed();

    private:
        friend class CDiskWriter;
        CDiskWriter* writer_ = nullptr;
        CDownload* download_ = nullptr; // one reference held
        std::string path_;
        std::unique_ptr<IDownloadFile> file_; // touched by the writing thread only
        std::unique_ptr<CSha1Digest> digest_; // likewise
        std::deque<std::string> chunks_;
        size_t queuedBytes_ = 0;
        bool opened_ = false;
        bool finishRequested_ = false;
        bool abandoned_ = false;
        bool failed_ = false;
        bool done_ = false;
        bool blocked_ = false;
        bool scheduled_ = false; // in the queue
        bool running_ = false;   // taken by a writing thread
    };

private:
    void Schedule(const JobPtr& job, std::unique_lock<std::mutex>& lock);
    void ThreadMain();
    // One piece of work of the job; the lock is let go around file I/O.
    void RunOnce(const JobPtr& job, std::unique_lock<std::mutex>& lock);
    void Fail(Job& job, std::unique_lock<std::mutex>& lock);
    // Takes the job from the queue, runs one piece of its work and queues it
    // again, behind the others, while it has more.
    void RunQueued(const JobPtr& job, std::unique_lock<std::mutex>& lock);
    bool HasWork(const Job& job) const;
    // Creates the download's target, or the next free path its chooser names.
    std::unique_ptr<IDownloadFile> Create(const DownloadFileOpener& opener, CDownload& download);

    CCallbackRegistry& registry_;
    std::function<void()> wake_;
    std::function<void(const std::string&)> log_;
    DownloadFileOpener opener_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<JobPtr> queue_;
    bool threaded_ = false;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

} // namespace lumora
