/*
 * The reader's connection calls over Winsock, with the descriptor cast to a SOCKET for each.
 */
#include "connectionio.h"

#include <winsock2.h>

namespace ConnectionIo {

qint64 receive(int descriptor, char* into, qint64 most)
{
    // Winsock takes the length as an int: one call asks for at most 2^30 bytes.
    const int received = ::recv(SOCKET(descriptor), into, int(qMin<qint64>(most, 1 << 30)), 0);
    if (received < 0) {
        const int error = ::WSAGetLastError();
        return error == WSAEWOULDBLOCK || error == WSAEINTR ? WouldBlock : 0;
    }
    return received;
}

bool bytesWaiting(int descriptor)
{
    u_long unread = 0;
    return ::ioctlsocket(SOCKET(descriptor), FIONREAD, &unread) == 0 && unread > 0;
}

void shutdown(int descriptor) { ::shutdown(SOCKET(descriptor), SD_BOTH); }

}
