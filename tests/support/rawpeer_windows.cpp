/*
 * Opens, probes and closes IPv4 TCP sockets on the loopback through Winsock, passing each SOCKET
 * around as an int that is widened again for every call. The sockets it creates come from
 * newSocket, which starts Winsock first. A connection begun without waiting passes from connectTo
 * to connectedWithin and then setBlocking before it behaves like a blocking one. The caller closes
 * what it is given.
 */
#include "rawpeer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace TestSupport {
namespace {

// Winsock 2.2, started once for the run before the first socket.
SOCKET newSocket()
{
    // A local static is initialised once even when several threads arrive together. A failed start
    // is remembered, not tried again, and every later call then gives INVALID_SOCKET.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return INVALID_SOCKET;
    // Kept from child processes, since a child holding a copy would keep the connection open after
    // it is closed here.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

SOCKET handle(int fd) { return SOCKET(fd); }

void setNonBlocking(int fd, bool on)
{
    u_long value = on ? 1 : 0;
    ::ioctlsocket(handle(fd), FIONBIO, &value);
}

// False for whatever is not an IPv4 socket with a peer, so that acceptedEndOf can pass it any
// handle value and skip those that fail.
bool endsOf(int fd, sockaddr_in* local, sockaddr_in* remote)
{
    int localLength = sizeof *local;
    int remoteLength = sizeof *remote;
    return ::getsockname(handle(fd), reinterpret_cast<sockaddr*>(local), &localLength) == 0
        && local->sin_family == AF_INET
        && ::getpeername(handle(fd), reinterpret_cast<sockaddr*>(remote), &remoteLength) == 0;
}

}

int connectTo(quint16 port, int sendBufferBytes, const char* source, bool wait)
{
    const SOCKET s = newSocket();
    if (s == INVALID_SOCKET)
        return -1;
    // Windows keeps handle values within 32 bits, so the trip through int and back loses nothing.
    const int fd = int(s);
    if (sendBufferBytes > 0)
        ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBufferBytes), sizeof sendBufferBytes);
    // Has to come before connect, which would otherwise block until the handshake ends.
    if (!wait)
        setNonBlocking(fd, true);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // With the port still 0, bind fixes only the source address and Windows picks the port. The
    // struct is then refilled as the destination.
    if (source) {
        ::inet_pton(AF_INET, source, &address.sin_addr);
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::closesocket(s);
            return -1;
        }
    }
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX has
    // EINPROGRESS.
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        && (wait || ::WSAGetLastError() != WSAEWOULDBLOCK)) {
        ::closesocket(s);
        return -1;
    }
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return fd;
}

// select, not WSAPoll: older Windows' WSAPoll does not report a failed connect.
bool connectedWithin(int fd, int milliseconds)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle(fd), &writable);
    // Winsock puts a failed connect in this set and not in the writable one. Without it, a refusal
    // would be noticed only when the whole time had passed.
    FD_SET(handle(fd), &failed);
    timeval wait { milliseconds / 1000, (milliseconds % 1000) * 1000 };
    // Winsock ignores the first argument, so 0 will do. A result of 1 may still mean the failed
    // set, hence the second test.
    if (::select(0, nullptr, &writable, &failed, &wait) != 1 || !FD_ISSET(handle(fd), &writable))
        return false;
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(handle(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

void setBlocking(int fd) { setNonBlocking(fd, false); }

// No SO_REUSEADDR: on Windows it would let another socket take the port too.
int listenOn(quint16 port, int backlog)
{
    const SOCKET s = newSocket();
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes Windows choose one, which portOf then tells.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(s, backlog < 0 ? SOMAXCONN : backlog) != 0) {
        ::closesocket(s);
        return -1;
    }
    return int(s);
}

int acceptWithin(int listenFd, int milliseconds)
{
    WSAPOLLFD entry { handle(listenFd), POLLRDNORM, 0 };
    // WSAPoll also returns above 0 when the entry carries only an error flag, so the readable flag
    // is tested before accept, which could otherwise block.
    if (::WSAPoll(&entry, 1, milliseconds) <= 0 || !(entry.revents & POLLRDNORM))
        return -1;
    const SOCKET s = ::accept(handle(listenFd), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : int(s);
}

quint16 portOf(int fd)
{
    sockaddr_in address {};
    int length = sizeof address;
    ::getsockname(handle(fd), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

quint16 freePort()
{
    const SOCKET s = newSocket();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Read while the socket is still bound; after the close nothing reserves the port for the
    // caller.
    const quint16 port = portOf(int(s));
    ::closesocket(s);
    return port;
}

qint64 sendSome(int fd, const char* data, qint64 size)
{
    // Winsock takes the length as an int, so one call offers at most 1 GiB. Of 3 GiB the count
    // returned is 1 GiB or less, and the caller sends the rest in further calls.
    const int n = ::send(handle(fd), data, int(qMin<qint64>(size, 1 << 30)), 0);
    if (n >= 0)
        return n;
    const int error = ::WSAGetLastError();
    // A send timeout that runs out shows as WSAETIMEDOUT here, not as the would-block error POSIX
    // gives.
    return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT || error == WSAEINTR ? 0 : -1;
}

qint64 receiveSome(int fd, char* into, qint64 most)
{
    return ::recv(handle(fd), into, int(qMin<qint64>(most, 1 << 30)), 0);
}

void setSendTimeout(int fd, int milliseconds)
{
    // Winsock wants the timeout as a DWORD of milliseconds, not as a timeval; 0 means no timeout.
    const DWORD wait = DWORD(milliseconds);
    ::setsockopt(handle(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
}

void setReceiveBuffer(int fd, int bytes)
{
    ::setsockopt(handle(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

bool shutdownSend(int fd) { return ::shutdown(handle(fd), SD_SEND) == 0; }

// A listening socket cannot be shut down on Windows: closing it is what ends
// a wait on it, and acceptWithin's waits are short.
void shutdownBoth(int fd) { ::shutdown(handle(fd), SD_BOTH); }

void closePeer(int fd)
{
    if (fd >= 0)
        ::closesocket(handle(fd));
}

void resetPeer(int fd)
{
    // Lingering switched on with a time of 0 makes closesocket reset the connection and drop
    // unsent bytes.
    linger abort { 1, 0 };
    ::setsockopt(handle(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    ::closesocket(handle(fd));
}

int bytesUnread(int fd)
{
    u_long queued = 0;
    return ::ioctlsocket(handle(fd), FIONREAD, &queued) == 0 ? int(queued) : -1;
}

// Windows has no list of a process's sockets: its handles are tried in turn,
// multiples of 4, the first 64 Ki of them.
int acceptedEndOf(int fd)
{
    sockaddr_in local {};
    sockaddr_in remote {};
    if (!endsOf(fd, &local, &remote))
        return -1;
    // Most values tried are no socket at all and fail in endsOf. The match has this connection's
    // two addresses the other way round: for port 40000 to 5000, the socket from 5000 to 40000.
    for (int other = 4; other < (1 << 18); other += 4) {
        sockaddr_in otherLocal {};
        sockaddr_in otherRemote {};
        if (other == fd || !endsOf(other, &otherLocal, &otherRemote))
            continue;
        if (otherLocal.sin_port == remote.sin_port && otherLocal.sin_addr.s_addr == remote.sin_addr.s_addr
            && otherRemote.sin_port == local.sin_port && otherRemote.sin_addr.s_addr == local.sin_addr.s_addr)
            return other;
    }
    // Also the answer while the listener has not accepted the connection yet, so a caller may ask
    // again.
    return -1;
}

// Windows counts no send queue (SIOCOUTQ); what is in flight only through
// SIO_TCP_INFO, which neither older Windows nor Wine answer. Without the
// unsent bytes, what is in flight says nothing sure: taken as unknown.
bool acknowledgedWithin(int, int) { return false; }

bool socketFiltersAllowed() { return false; }

QString addressInUseText()
{
    // With ALLOCATE_BUFFER the system stores a buffer of its own in this pointer, which is why its
    // address is passed as if it were the text. LocalFree gives the buffer back, and accepts the
    // null left by a failure.
    wchar_t* text = nullptr;
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(WSAEADDRINUSE), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Wine has no words for Winsock's errors: the number stands for them.
    const QString words
        = length ? QString::fromWCharArray(text, int(length)).trimmed() : QStringLiteral("error %1").arg(WSAEADDRINUSE);
    ::LocalFree(text);
    return words;
}

}
