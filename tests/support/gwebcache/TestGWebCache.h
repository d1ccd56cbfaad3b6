// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

// A GWebCache on 127.0.0.1: answers every GET with a fixed status and body
// and remembers the request targets. One connection at a time.
class TestGWebCache {
public:
    TestGWebCache();
    ~TestGWebCache();
    TestGWebCache(const TestGWebCache&) = delete;
    TestGWebCache& operator=(const TestGWebCache&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string Url(const std::string& path = "/gwc.php") const;

    // status such as "200 OK" or "404 Not Found".
    void SetAnswer(const std::string& status, const std::string& body);
    // While stalled, requests are read but not answered.
    void SetStalled(bool stalled) { stalled_ = stalled; }
    int Requests() const { return requests_; }
    // The request targets ("/gwc.php?get=1&...") in order.
    std::vector<std::string> Targets() const;

private:
    void Serve();
    void Answer(int client);

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::string status_ = "200 OK";
    std::string body_;
    std::vector<std::string> targets_;
    std::thread thread_;
};

} // namespace lumora::test
