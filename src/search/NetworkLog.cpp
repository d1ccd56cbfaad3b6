// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetworkLog.h"

#include <mutex>

namespace lumora {

namespace {

struct NetworkLogState {
    std::mutex mutex;
    std::string text;
};

NetworkLogState& State()
{
    // Never destroyed: node threads may still log while static objects go.
    static auto* state = new NetworkLogState;
    return *state;
}

} // namespace

void AppendLog(const std::string& text)
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // A log past the limit is emptied at its next read anyway: what comes
    // meanwhile is dropped, so that a peer sending endless lines between
    // two reads cannot fill memory.
    if (state.text.size() > kNetworkLogLimit)
        return;
    state.text.append(text, 0, kNetworkLogLimit + 1 - state.text.size());
}

size_t NetworkLogSize()
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    return state.text.size();
}

std::string GetLog()
{
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (state.text.size() > kNetworkLogLimit)
        state.text.clear();
    return state.text;
}

} // namespace lumora
