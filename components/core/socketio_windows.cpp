/*
 * Gives the shared descriptor helpers over Winsock, turning the plain int back into a SOCKET for
 * each call; startup has to succeed before sockets can be used.
 */
#include "socketio.h"

#include "sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

namespace SocketIo {

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::closesocket(SOCKET(descriptor));
}

bool setNonBlocking(int descriptor, bool on)
{
    u_long value = on ? 1 : 0;
    return ::ioctlsocket(SOCKET(descriptor), FIONBIO, &value) == 0;
}

QByteArray dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}

namespace Sockets {

bool startup()
{
    // Winsock 2.2 for the whole run; stopped again as the process ends.
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    // Registered only after a start that succeeded, so that WSACleanup pairs with it.
    std::atexit([] { ::WSACleanup(); });
    return true;
}

}
