// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CGnutellaNode.h"
#include "Clock.h"

namespace lumora::test {

// True while the node owes nothing on any connection: no connect answered
// but not yet seen, nothing to send that the socket would take, no received
// byte left in a socket that the node would read, and no download that can
// go on at once. False while another thread holds the node lock.
bool NodeAtRest(CGnutellaNode& node);

// Lets `clock` move on a sleep only while `node` and every test peer of this
// process are at rest (PeersAtRest), so that a deadline passes only for a
// peer that had the time to answer, however slowly threads are scheduled.
void GateOnPeers(ManualClock& clock, CGnutellaNode& node);

} // namespace lumora::test
