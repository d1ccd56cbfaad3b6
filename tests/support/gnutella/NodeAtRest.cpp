// SPDX-License-Identifier: GPL-3.0-or-later
#include "NodeAtRest.h"

#include "CGnutellaHandler.h"
#include "CHttpHandler.h"
#include "CProtocolHandler.h"
#include "CPeerConnection.h"
#include "PeerSocket.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <mutex>

namespace lumora::test {

namespace {

short Ready(int fd, short events)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
}

bool HasUnread(int fd)
{
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

bool ConnectionAtRest(CPeerConnection& c)
{
    const int fd = c.Socket();
    if (c.IsDead() || fd < 0)
        return true;
    if (c.Connecting())
        return Ready(fd, POLLOUT) == 0; // the peer has not answered the SYN
    // Descriptors still queued go out a step at a time: among them may be
    // the ping whose pong the peer owes.
    if (c.Handler()->Kind() == KIND_GNUTELLA && static_cast<CGnutellaHandler*>(c.Handler())->QueuedCount() > 0)
        return false;
    // A socket the peer has shut takes nothing more: the bytes stay.
    const short out = Ready(fd, POLLOUT);
    if (c.SendBuffer().UsedSpace() > 0 && (out & POLLOUT) != 0 && (out & (POLLERR | POLLHUP)) == 0)
        return false;
    if (c.Handler()->Kind() != KIND_HTTP)
        return !HasUnread(fd);
    // A download that waits for the disk leaves its bytes in the socket.
    const int wait = static_cast<CHttpHandler*>(c.Handler())->NextWait();
    if (wait == CHttpHandler::kReadyNow)
        return false;
    return (wait & POLLIN) == 0 || !HasUnread(fd);
}

} // namespace

bool NodeAtRest(CGnutellaNode& node)
{
    std::unique_lock<std::recursive_mutex> lock(node.Lock(), std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    bool rest = true;
    node.ForEachConnection([&](CPeerConnection& c) { rest = rest && ConnectionAtRest(c); });
    return rest;
}

void GateOnPeers(ManualClock& clock, CGnutellaNode& node)
{
    clock.SetAdvanceGate([&node](uint32_t, const std::function<void()>& advance) {
        // The node lock is held while time moves, so that no request goes
        // out between the look and the move.
        std::unique_lock<std::recursive_mutex> lock(node.Lock(), std::try_to_lock);
        if (lock.owns_lock() && NodeAtRest(node) && detail::PeersAtRest())
            advance();
    });
}

} // namespace lumora::test
