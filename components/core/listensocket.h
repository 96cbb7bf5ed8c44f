#pragma once

#include <QByteArray>

// The listening socket's own system calls: IPv4 TCP, plain int descriptors.
namespace ListenSocket {
// A stream socket, not yet bound; -1 if the system refuses one.
int create();
// 0 once it listens; the error number, or NoAddress for host text that is
// no IPv4 address.
constexpr int NoAddress = -1;
int bindAndListen(int descriptor, const QByteArray& dottedHost, quint16 port);
quint16 boundPort(int descriptor);
// Accept returns at once when nothing waits. 0, or the error number.
int setNonBlocking(int descriptor);
// The system's words for an error number these calls (or a thread's start) gave.
QByteArray errorText(int error);
// Those words, with a hint where the port needs a privilege.
QByteArray cannotListenText(int error, quint16 port);

struct TAccepted {
    enum class Outcome {
        Accepted,
        // Nothing more waits, or this one is gone; try again when ready.
        None,
        // A connection went before it was taken, or a signal came: try again now.
        Again,
        // Out of descriptors or memory: back off instead of spinning.
        Exhausted,
    };
    Outcome outcome = Outcome::None;
    // Non-blocking, closed on exec.
    int descriptor = -1;
    QByteArray host;
    QByteArray port;
};
TAccepted accept(int listenDescriptor);
void close(int descriptor);
}
