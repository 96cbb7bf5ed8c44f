#pragma once

#include <QByteArray>

#include <netinet/in.h>

// Small POSIX helpers that the client, the accepted connection and the
// listener share; not part of the components' interface.
namespace SocketIo {
void closeDescriptor(int descriptor);
bool setNonBlocking(int descriptor, bool on);
// Waits for the events or the time limit; false on time-out or failure.
bool waitFor(int descriptor, short events, int timeoutMs);
QByteArray dotted(in_addr address);
}
