/*
 * Carries an outgoing connection over POSIX calls: startConnect begins it, waitWritable waits for
 * its outcome, and pendingError tells whether it was made or failed. After that sendSome writes
 * what fits. No state is kept here, and *error is written only when a call reports failure.
 */
#include "streamsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace StreamSocket {

int open() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int lastError() { return errno; }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString connectErrorText(int error)
{
    if (error == ECONNREFUSED)
        return QStringLiteral("refused");
    if (error == EHOSTUNREACH || error == ENETUNREACH)
        return QStringLiteral("no route");
    return errorText(error);
}

bool peerAddress(const QByteArray& dotted, quint32* address)
{
    *address = ::inet_addr(dotted.constData());
    return *address != INADDR_NONE && *address != INADDR_ANY;
}

Started startConnect(int descriptor, quint32 address, quint16 port, int* error)
{
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
        return Started::Connected;
    // An interrupted connect goes on in the background just as one in progress does, so both are
    // waited for in the same way.
    if (errno == EINPROGRESS || errno == EINTR)
        return Started::Underway;
    *error = errno;
    return Started::Failed;
}

int waitWritable(int descriptor, int ms, int* error)
{
    pollfd entry { descriptor, POLLOUT, 0 };
    const int ready = ::poll(&entry, 1, ms);
    if (ready > 0)
        return 1;
    // A signal counts as not yet writable, so the caller may get 0 before ms has passed.
    if (ready < 0 && errno != EINTR) {
        *error = errno;
        return -1;
    }
    return 0;
}

int pendingError(int descriptor)
{
    // Reading SO_ERROR also clears it: a second call gives 0 unless something new has failed.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

qint64 sendSome(int descriptor, const char* data, qint64 size, int* error)
{
    // Only an interrupted send is tried again here; a full buffer gives 0 at once, which leaves
    // the waiting to the caller.
    for (;;) {
        const ssize_t sent = ::send(descriptor, data, size_t(size), MSG_NOSIGNAL);
        if (sent > 0)
            return sent;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        *error = sent < 0 ? errno : EPIPE;
        return -1;
    }
}

void shutdownSend(int descriptor) { ::shutdown(descriptor, SHUT_WR); }

void shutdownBoth(int descriptor) { ::shutdown(descriptor, SHUT_RDWR); }

void resetOnClose(int descriptor)
{
    linger abort { 1, 0 };
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool waitForPeer(int descriptor, bool watchEnd, int ms)
{
    // Even with no events asked for, poll still reports errors and a full hangup.
    pollfd entry { descriptor, short(watchEnd ? POLLRDHUP : 0), 0 };
    return ::poll(&entry, 1, ms) > 0;
}

}
