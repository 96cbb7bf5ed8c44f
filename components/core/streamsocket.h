#pragma once

#include <QByteArray>
#include <QString>

// The outgoing connection's system calls, under one face for every system:
// descriptors are plain ints (a Winsock handle fits one), errors are the
// system's own numbers, and every call that could wait takes a limit.
namespace StreamSocket {

// A new IPv4 stream socket, or -1 with lastError().
int open();
int lastError();
// The system's words for an error number.
QString errorText(int error);
// "refused" and "no route" by name, anything else in the system's words.
QString connectErrorText(int error);

// The address of dotted text in network order; false for text that names no
// peer (no address, or 0.0.0.0, which the system would take for this host).
bool peerAddress(const QByteArray& dotted, quint32* address);

enum class Started { Connected, Underway, Failed };
// Starts a connection on a socket made non-blocking; Failed with *error.
Started startConnect(int descriptor, quint32 address, quint16 port, int* error);
// Waits at most ms for the socket to be writable (or failed): 1 when it is,
// 0 when not yet, -1 with *error when the wait itself failed.
int waitWritable(int descriptor, int ms, int* error);
// The connection's pending error (0 for none), or the error of asking.
int pendingError(int descriptor);

// Writes what the socket takes now: the bytes taken, 0 when it takes none
// for the moment, -1 with *error when the stream is broken. Never a signal.
qint64 sendSome(int descriptor, const char* data, qint64 size, int* error);
void shutdownSend(int descriptor);
void shutdownBoth(int descriptor);
// Closing resets the connection rather than draining what is left.
void resetOnClose(int descriptor);
// Waits at most ms, returning early (true) when the peer ends or resets the
// connection while watchEnd; without it only an error ends the wait early.
bool waitForPeer(int descriptor, bool watchEnd, int ms);

}
