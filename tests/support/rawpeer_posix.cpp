/*
 * Opens, probes and closes IPv4 TCP sockets on the loopback through POSIX and Linux calls, handing
 * each out as a descriptor that the caller must close. A connection begun without waiting passes
 * from connectTo to connectedWithin and then setBlocking before it behaves like a blocking one. No
 * state is kept between calls: what is known of a connection is asked of the kernel each time.
 */
#include "rawpeer.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

int connectTo(quint16 port, int sendBufferBytes, const char* source, bool wait)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    // Set before connect, so that the cap already holds when the first byte is written.
    if (sendBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port is still 0 here, so bind fixes only the source address and the kernel picks the
    // port. The same struct is then refilled as the destination.
    if (source) {
        ::inet_aton(source, &address.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
    }
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is how a non-blocking connect says it has begun, so it is a failure only when
    // the caller asked to wait.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && (wait || errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    // Without Nagle's delay a small write goes out at once instead of waiting to be joined with
    // the next.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool connectedWithin(int fd, int milliseconds)
{
    pollfd polled { fd, POLLOUT, 0 };
    if (::poll(&polled, 1, milliseconds) != 1)
        return false;
    // A refused connect ends the poll too, so readiness alone proves nothing. SO_ERROR holds the
    // outcome: 0 when connected, ECONNREFUSED when nobody listened.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void setBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

int listenOn(quint16 port, int backlog)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the port be bound again while earlier connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose one, which portOf then tells.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, backlog < 0 ? SOMAXCONN : backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int acceptWithin(int listenFd, int milliseconds)
{
    pollfd entry { listenFd, POLLIN, 0 };
    if (::poll(&entry, 1, milliseconds) <= 0)
        return -1;
    // An accepted socket does not inherit close-on-exec from its listener, so it is asked for
    // again.
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

quint16 portOf(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Bound to all addresses without SO_REUSEADDR, so that the kernel passes
// over a port that a closed connection from any address still holds, which
// would keep a listener on all of them off it.
quint16 freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Read before the close, which gives the port up: from then on nothing reserves it for the
    // caller.
    const quint16 port = portOf(fd);
    ::close(fd);
    return port;
}

qint64 sendSome(int fd, const char* data, qint64 size)
{
    // With MSG_NOSIGNAL, writing to a broken stream gives EPIPE, and so -1, where SIGPIPE would
    // end the process.
    const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    // EAGAIN is also what a blocking socket gives once its send timeout has run out, so the caller
    // may try again after a 0.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

qint64 receiveSome(int fd, char* into, qint64 most) { return ::recv(fd, into, size_t(most), 0); }

void setSendTimeout(int fd, int milliseconds)
{
    // 1500 ms becomes 1 s and 500000 µs; the microseconds must stay below a million. A wait of 0
    // means no timeout at all.
    timeval wait { milliseconds / 1000, (milliseconds % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

void setReceiveBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

bool shutdownSend(int fd) { return ::shutdown(fd, SHUT_WR) == 0; }

void shutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

void closePeer(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

void resetPeer(int fd)
{
    // Lingering switched on with a time of 0 is what turns the close into a reset and drops unsent
    // bytes.
    linger abort { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

int bytesUnread(int fd)
{
    int queued = -1;
    return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

int acceptedEndOf(int fd)
{
    sockaddr_in near {};
    sockaddr_in far {};
    socklen_t nearLength = sizeof near;
    socklen_t farLength = sizeof far;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &nearLength) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &farLength) != 0)
        return -1;
    DIR* folder = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
        const int other = std::atoi(entry->d_name);
        sockaddr_in otherNear {};
        sockaddr_in otherFar {};
        socklen_t otherNearLength = sizeof otherNear;
        socklen_t otherFarLength = sizeof otherFar;
        // The digit test drops "." and "..", which atoi would turn into descriptor 0. Files and
        // pipes fail getsockname, and a listener fails getpeername because it has no peer.
        if (other == fd || entry->d_name[0] < '0' || entry->d_name[0] > '9'
            || ::getsockname(other, reinterpret_cast<sockaddr*>(&otherNear), &otherNearLength) != 0
            || otherNear.sin_family != AF_INET
            || ::getpeername(other, reinterpret_cast<sockaddr*>(&otherFar), &otherFarLength) != 0)
            continue;
        if (otherNear.sin_port == far.sin_port && otherNear.sin_addr.s_addr == far.sin_addr.s_addr
            && otherFar.sin_port == near.sin_port && otherFar.sin_addr.s_addr == near.sin_addr.s_addr) {
            found = other;
            break;
        }
    }
    if (folder)
        ::closedir(folder);
    return found;
}

// The count of bytes not acknowledged stays as it was once the connection is
// closed or reset.
bool acknowledgedWithin(int fd, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int queued = -1;
        // SIOCOUTQ counts what was written and not yet acknowledged, whether or not it was sent.
        // It is asked before the clock, so even a timeout of 0 gets one look.
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        tcp_info info {};
        socklen_t length = sizeof info;
        // On a closed connection the count can no longer reach 0, so waiting on would only use up
        // the time.
        if (timer.elapsed() >= timeoutMs || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
            || info.tcpi_state == TCP_CLOSE)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool socketFiltersAllowed()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A single instruction that accepts each packet whole: attaching it tests the permission and
    // nothing else.
    sock_filter code[] = { BPF_STMT(BPF_RET | BPF_K, 0xffffffffu) };
    sock_fprog program { 1, code };
    const bool allowed = ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
    ::close(fd);
    return allowed;
}

QString addressInUseText() { return QString::fromLocal8Bit(std::strerror(EADDRINUSE)); }

}
