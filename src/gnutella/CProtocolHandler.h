// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "GnutellaTypes.h"

#include <cstdint>

namespace lumora {

class CPeerConnection;

// One protocol state machine on a connection, advanced one step per socket
// cycle. State -1 always means failed.
class CProtocolHandler {
public:
    CProtocolHandler(CPeerConnection* connection, int kind) : connection_(connection), kind_(kind) {}
    virtual ~CProtocolHandler() = default;
    CProtocolHandler(const CProtocolHandler&) = delete;
    CProtocolHandler& operator=(const CProtocolHandler&) = delete;

    virtual void Cancel(const GnutellaGuid* key);
    virtual int SendQuery(const std::string& text, GnutellaGuid guid);
    virtual int Step();
    // True once the peer has taken longer than the protocol allows for what
    // it owes us; the node then ends the connection. Checked every cycle.
    virtual bool DeadlinePassed(uint32_t /*nowTick*/) { return false; }
    // True when the handler has nothing to do until bytes arrive or its next
    // timed action, due in *dueInMs; the socket thread may then sleep that
    // long. False keeps it stepped every socket cycle.
    virtual bool RestsUntil(uint32_t /*nowTick*/, uint32_t* /*dueInMs*/) { return false; }

    int State() const { return state_; }
    void SetState(int state) { state_ = state; }
    int Kind() const { return kind_; }
    CPeerConnection* Connection() const { return connection_; }

protected:
    int state_ = 0;
    CPeerConnection* connection_;
    int kind_;
};

} // namespace lumora
