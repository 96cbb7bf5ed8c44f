#pragma once

#include <QtGlobal>

// The reader's and the workers' calls on an accepted connection.
namespace ConnectionIo {
// The bytes read, at most most; 0 once the peer has closed or the connection
// failed; WouldBlock while nothing waits.
constexpr qint64 WouldBlock = -1;
qint64 receive(int descriptor, char* into, qint64 most);
// Bytes that wait unread: they came while the reader did not run.
bool bytesWaiting(int descriptor);
// Ends both directions; the descriptor itself is closed by its owner.
void shutdown(int descriptor);
}
