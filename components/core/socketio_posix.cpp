/*
 * Descriptor helpers over POSIX calls, and the start-up step that has a write to a closed peer
 * fail with EPIPE rather than end the process.
 */
#include "socketio.h"

#include "sockets.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace SocketIo {

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool setNonBlocking(int descriptor, bool on)
{
    // Read first, so that the descriptor's other status flags survive F_SETFL.
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(descriptor, F_SETFL, flags) == 0;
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
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}
}
