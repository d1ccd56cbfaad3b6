// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainLoop GMainLoop;

namespace lumora::test {

// org.kde.plasmashell on the session bus, served from a thread of its own:
// records every script given to evaluateScript and answers scripts that
// read the configuration with a text the test chooses.
class FakePlasmaShell {
public:
    FakePlasmaShell() = default;
    ~FakePlasmaShell();
    FakePlasmaShell(const FakePlasmaShell&) = delete;
    FakePlasmaShell& operator=(const FakePlasmaShell&) = delete;

    // Owns the name; false when the bus or the name is not available.
    bool Start();
    void Stop();

    std::vector<std::string> Scripts() const;
    void SetReadOutput(const std::string& output);
    // Answers every script from now on with what `run` returns for it,
    // instead of the read text: for running scripts against a model.
    void SetResponder(std::function<std::string(const std::string&)> run);

    // Called on the service thread.
    std::string Evaluate(const std::string& script);

private:
    void Run(std::promise<bool>* ready);

    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
    std::string readOutput_;
    std::function<std::string(const std::string&)> responder_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
};

} // namespace lumora::test
