/*
 * The reader's connection calls over POSIX sockets, with errno turned into their results.
 */
#include "connectionio.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace ConnectionIo {

qint64 receive(int descriptor, char* into, qint64 most)
{
    const ssize_t received = ::recv(descriptor, into, size_t(most), 0);
    // An interrupted call counts as nothing waiting, so the caller can come back to it.
    if (received < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? WouldBlock : 0;
    return received;
}

bool bytesWaiting(int descriptor)
{
    int unread = 0;
    return ::ioctl(descriptor, FIONREAD, &unread) == 0 && unread > 0;
}

void shutdown(int descriptor) { ::shutdown(descriptor, SHUT_RDWR); }

}
