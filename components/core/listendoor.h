#pragma once

#include "listensocket.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>

class TReadiness;

// The listening socket as the reader sees it: connections to accept, a door
// that can hold crowding addresses back or shut for good, and a backlog
// that is served before the socket is let go when the listener moves. The
// reader's own.
class TListenDoor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int RetryMs = 100;
    // As many addresses as the door can hold back at once.
    static constexpr int MostHeldBack = 1024;

    TListenDoor(int descriptor, TReadiness& readiness);

    int descriptor() const { return m_descriptor; }
    bool watched() const { return m_watched; }
    bool released() const { return m_released; }
    // Watches the socket for connections, unless it backs off or is released.
    void watch(bool on);
    bool mayWatch(Clock::time_point now) const { return !m_released && now >= m_retryAt; }
    // Out of descriptors, or every connection busy: look again shortly.
    void backOff();
    // The next connection waiting, or none (then perhaps backing off).
    std::optional<ListenSocket::TAccepted> accept();

    // Drops the SYNs that come from the addresses (none when empty), so that
    // they try again on TCP's own timers instead of standing, thousands
    // deep, in the kernel's accept queue, which a friend's connection would
    // join at the back. A connection accepted meanwhile keeps its filter.
    void holdBack(const QList<QByteArray>& addresses);
    // The first address held back, or none.
    QByteArray heldBack() const { return m_heldBack.value(0); }
    // Closing the listening socket would reset what waits in its backlog,
    // which a sender may have written whole. The door is shut first, so that
    // no handshake completes into the queue between its last accept and the close.
    void shut();
    // No more is accepted; the main thread may close the socket.
    void release();

private:
    int m_descriptor;
    TReadiness& m_readiness;
    QList<QByteArray> m_heldBack;
    bool m_watched = false;
    bool m_released = false;
    Clock::time_point m_retryAt {};
};
