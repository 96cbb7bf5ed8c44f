#pragma once

#include <QByteArray>

// The system's IPv4 address, whole in its own headers (netinet/in.h, winsock2.h).
struct in_addr;

// Small helpers that the client, the accepted connection and the listener
// share, one source for each system; not part of the components' interface.
namespace SocketIo {
void closeDescriptor(int descriptor);
bool setNonBlocking(int descriptor, bool on);
QByteArray dotted(in_addr address);
}
