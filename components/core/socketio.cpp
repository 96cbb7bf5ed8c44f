/*
 * Wraps descriptor calls over POSIX and reports their failures as plain results; startup changes
 * how the whole process takes SIGPIPE.
 */
#include "socketio.h"

#include "sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace SocketIo {

void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool setNonBlocking(int descriptor, bool on)
{
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(descriptor, F_SETFL, flags) == 0;
}

// True also when the descriptor has failed or hung up, since poll reports those unasked: the
// caller's next call on it finds out which.
bool waitFor(int descriptor, short events, int timeoutMs)
{
    pollfd entry { descriptor, events, 0 };
    for (;;) {
        int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

QByteArray dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}

namespace Sockets {
void startup() { std::signal(SIGPIPE, SIG_IGN); }
}
