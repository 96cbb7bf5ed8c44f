#include "listensocket.h"

#include "socketio.h"
#include "streamsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace ListenSocket {

int create()
{
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : int(s);
}

int bindAndListen(int descriptor, const QByteArray& dottedHost, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = dottedHost.isEmpty() ? INADDR_NONE : ::inet_addr(dottedHost.constData());
    address.sin_port = htons(port);
    // No SO_REUSEADDR: on Windows it would let a second copy take the same
    // port; connections in TIME_WAIT do not keep a listener off it here.
    if (address.sin_addr.s_addr == INADDR_NONE)
        return NoAddress;
    if (::bind(SOCKET(descriptor), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        // A short backlog drops connections that their senders believe sent.
        || ::listen(SOCKET(descriptor), SOMAXCONN) != 0)
        return ::WSAGetLastError();
    return 0;
}

quint16 boundPort(int descriptor)
{
    sockaddr_in address {};
    int length = sizeof address;
    if (descriptor < 0 || ::getsockname(SOCKET(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int setNonBlocking(int descriptor) { return SocketIo::setNonBlocking(descriptor, true) ? 0 : ::WSAGetLastError(); }

// Winsock's numbers start at 10000; below are the C library's (a thread's start).
QByteArray errorText(int error)
{
    if (error >= WSABASEERR)
        return StreamSocket::errorText(error).toLocal8Bit();
    return std::strerror(error);
}

// Windows needs no privilege for ports below 1024.
QByteArray cannotListenText(int error, quint16) { return errorText(error); }

TAccepted accept(int listenDescriptor)
{
    sockaddr_in peer {};
    int length = sizeof peer;
    TAccepted accepted;
    // The accepted socket takes the listener's non-blocking mode.
    const SOCKET s = ::accept(SOCKET(listenDescriptor), reinterpret_cast<sockaddr*>(&peer), &length);
    if (s != INVALID_SOCKET) {
        accepted.descriptor = int(s);
        accepted.outcome = TAccepted::Outcome::Accepted;
        accepted.host = SocketIo::dotted(peer.sin_addr);
        accepted.port = QByteArray::number(ntohs(peer.sin_port));
        return accepted;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR || error == WSAECONNABORTED || error == WSAECONNRESET)
        accepted.outcome = TAccepted::Outcome::Again;
    else if (error == WSAEMFILE || error == WSAENOBUFS)
        accepted.outcome = TAccepted::Outcome::Exhausted;
    return accepted;
}

void close(int descriptor) { SocketIo::closeDescriptor(descriptor); }

}
