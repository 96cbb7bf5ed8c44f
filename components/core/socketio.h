#pragma once

#include <QByteArray>

#include <netinet/in.h>

// Small POSIX helpers that the client, the accepted connection and the
// listener share; not part of the components' interface.
namespace SocketIo {
void closeDescriptor(int descriptor);
bool setNonBlocking(int descriptor, bool on);
QByteArray dotted(in_addr address);
}
