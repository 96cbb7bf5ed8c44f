/*
 * Wraps the IPv4 socket calls for a listener: a descriptor goes through create() and
 * bindAndListen(), and accept() then turns each attempt into an outcome the caller can act on.
 * Failures come back as error numbers, which errorText() puts into words, or as -1.
 */
#include "listensocket.h"

#include "socketio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ListenSocket {

int create() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int bindAndListen(int descriptor, const QByteArray& dottedHost, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = dottedHost.isEmpty() ? INADDR_NONE : ::inet_addr(dottedHost.constData());
    address.sin_port = htons(port);
    // The receiver closes first, so its TIME_WAIT would keep a restarted copy
    // off its port.
    int reuse = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (address.sin_addr.s_addr == INADDR_NONE)
        return NoAddress;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        // A short backlog drops connections that their senders believe sent.
        || ::listen(descriptor, SOMAXCONN) != 0)
        return errno;
    return 0;
}

quint16 boundPort(int descriptor)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    // A port of 0 means there is none to tell; after binding to port 0 this gives the one the
    // system picked.
    if (descriptor < 0 || ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int setNonBlocking(int descriptor) { return SocketIo::setNonBlocking(descriptor, true) ? 0 : errno; }

QByteArray errorText(int error) { return std::strerror(error); }

QByteArray cannotListenText(int error, quint16 port)
{
    QByteArray text = errorText(error);
    // EACCES on port 80 gets the hint, on port 8080 only the system's words.
    if (error == EACCES && port < 1024)
        text += " (ports below 1024 need cap_net_bind_service, or choose a port above 1024)";
    return text;
}

TAccepted accept(int listenDescriptor)
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    TAccepted accepted;
    // Both flags are set in the accept itself, so a program started by another thread cannot
    // inherit the descriptor in between.
    accepted.descriptor
        = ::accept4(listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted.descriptor >= 0) {
        accepted.outcome = TAccepted::Outcome::Accepted;
        accepted.host = SocketIo::dotted(peer.sin_addr);
        accepted.port = QByteArray::number(ntohs(peer.sin_port));
        return accepted;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED)
        accepted.outcome = TAccepted::Outcome::Again;
    else if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        accepted.outcome = TAccepted::Outcome::Exhausted;
    // Errors not named above, EAGAIN among them, keep the default None, which ends the caller's
    // loop until the socket is ready again.
    return accepted;
}

void close(int descriptor) { SocketIo::closeDescriptor(descriptor); }

}
