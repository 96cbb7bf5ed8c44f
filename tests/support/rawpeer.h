#pragma once

// Raw IPv4 loopback peers, one source for each system: POSIX sockets, or
// Winsock (started on first use). Descriptors are plain ints, as in the
// components; -1 is none.

#include <QByteArray>
#include <QString>

namespace TestSupport {

// A loopback connection; sendBufferBytes above 0 caps the send buffer first,
// a source (a loopback address such as 127.0.0.2) is the address it comes from.
// Without wait, the connection is only begun: the socket does not block, and
// is writable once the handshake is done.
int connectTo(quint16 port, int sendBufferBytes = 0, const char* source = nullptr, bool wait = true);
// Whether a connection begun without waiting is made within the time.
bool connectedWithin(int fd, int milliseconds);
void setBlocking(int fd);

// A listener on 127.0.0.1; backlog -1 is the most the system takes.
int listenOn(quint16 port, int backlog = -1);
// A connection the listener has waiting, within the time; -1 when none came.
int acceptWithin(int listenFd, int milliseconds);
// This end's port.
quint16 portOf(int fd);
// A port free on every address a moment ago.
quint16 freePort();

// What the socket took of the bytes: above 0 the count, 0 when it took none
// within its send timeout, -1 when the stream is broken. Never a signal.
qint64 sendSome(int fd, const char* data, qint64 size);
// Bytes read, 0 at the end of the stream, -1 on an error.
qint64 receiveSome(int fd, char* into, qint64 most);
// A write waits at most this long before sendSome gives 0.
void setSendTimeout(int fd, int milliseconds);
void setReceiveBuffer(int fd, int bytes);
bool shutdownSend(int fd);
// Ends both directions; a listener waiting in acceptWithin then gives up.
void shutdownBoth(int fd);
void closePeer(int fd);
// Closes with a reset instead of draining what is left.
void resetPeer(int fd);
// Bytes that wait unread on this end; -1 on an error.
int bytesUnread(int fd);

// This process's own end of a loopback connection whose other end is fd:
// the receiver's socket once its listener has accepted it; -1 before.
int acceptedEndOf(int fd);

// Whether the peer's kernel acknowledged every byte written, and the end
// when it was sent, within the time: what a sender can know was delivered.
// False where the system cannot tell (Windows counts no send queue).
bool acknowledgedWithin(int fd, int timeoutMs);

// Whether this process may put a filter on its own socket: some Linux
// systems let only privileged ones; Winsock has none.
bool socketFiltersAllowed();

// The system's words for "address in use", as the listener reports them.
QString addressInUseText();

}
