#include "tcpclient.h"

#include "addresses.h"
#include "socketio.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#endif

using SocketIo::closeDescriptor;
using SocketIo::setNonBlocking;
using SocketIo::waitFor;

namespace {

// The bytes the kernel still holds for the peer, sent or not, but not yet
// acknowledged; -1 where the platform cannot tell.
int queuedBytes(int descriptor)
{
#ifdef SIOCOUTQ
    int queued = 0;
    if (::ioctl(descriptor, SIOCOUTQ, &queued) == 0)
        return queued;
#else
    (void)descriptor;
#endif
    return -1;
}

using Clock = std::chrono::steady_clock;

// Waits until the full socket may take more, or until data has left its send
// queue, which counts as progress and moves lastProgress on; false once
// WriteStallTimeoutMs have passed since lastProgress. Linux reports a full
// socket writable only once about a third of its buffer has drained: with a
// buffer of megabytes, a slow reader takes longer than the limit for that,
// so the queue itself is watched.
bool waitForProgress(int descriptor, Clock::time_point& lastProgress)
{
    const int queuedAtStart = queuedBytes(descriptor);
    const auto deadline = lastProgress + std::chrono::milliseconds(TTcpClient::WriteStallTimeoutMs);
    for (;;) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // Without the queue's size only the platform's own report is left.
        const int slice = int(queuedAtStart < 0 ? left : std::min<long long>(left, TTcpClient::ProgressCheckMs));
        pollfd entry { descriptor, POLLOUT, 0 };
        const int ready = ::poll(&entry, 1, slice);
        if (ready > 0)
            return true; // writable, or a failure that the next send reports
        if (ready < 0 && errno != EINTR)
            return false;
        const int queued = queuedBytes(descriptor);
        if (queuedAtStart >= 0 && queued >= 0 && queued < queuedAtStart) {
            lastProgress = Clock::now();
            return true;
        }
    }
}

}

TTcpClient::~TTcpClient() { Disconnect(); }

bool TTcpClient::Connect()
{
    if (m_connected)
        return true;
    if (m_descriptor < 0) {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_descriptor < 0)
            return false;
    }
    const QByteArray address = HostAddressOf(RemoteHost);
    const quint16 port = PortNumberOf(RemotePort);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address.isEmpty() ? INADDR_NONE : ::inet_addr(address.constData());
    // Linux would take 0.0.0.0 for this host; it names no peer.
    if (peer.sin_addr.s_addr == INADDR_NONE || peer.sin_addr.s_addr == INADDR_ANY)
        return false;
    // The platform gives up after about two minutes; a frozen window for that
    // long is worse than a failed send, so the attempt has a limit of its own.
    if (!setNonBlocking(m_descriptor, true))
        return false;
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        if (!waitFor(m_descriptor, POLLOUT, ConnectTimeoutMs))
            return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    m_connected = true;
    m_broken = false;
    return true;
}

qint64 TTcpClient::SendLine(const QByteArray& text, const QByteArray& separator)
{
    if (!m_connected || m_broken)
        return -1;
    const QByteArray data = text + separator;
    qsizetype written = 0;
    // The write gives up once no byte has been taken or has left the send
    // queue for WriteStallTimeoutMs.
    Clock::time_point lastProgress = Clock::now();
    while (written < data.size()) {
        ssize_t sent = ::send(m_descriptor, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (sent > 0) {
            written += sent;
            lastProgress = Clock::now();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForProgress(m_descriptor, lastProgress))
            continue;
        // A peer that stopped reading or went away: later lines fail at once.
        m_broken = true;
        return -1;
    }
    return written;
}

void TTcpClient::Disconnect()
{
    if (m_descriptor < 0)
        return;
    if (m_connected && m_broken) {
        // Abort rather than leave a stalled peer to drain a half-sent message later.
        linger abort { 1, 0 };
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (m_connected) {
        ::shutdown(m_descriptor, SHUT_RDWR);
    }
    closeDescriptor(m_descriptor);
    m_descriptor = -1;
    m_connected = false;
    m_broken = false;
}
