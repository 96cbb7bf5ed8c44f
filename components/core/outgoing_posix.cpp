/*
 * Asks the kernel about a connection's unacknowledged and acknowledged bytes, and answers -1 where
 * the request is not compiled in or fails.
 */
#include "outgoing.h"

#include <cstddef>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if __has_include(<linux/sockios.h>)
#include <linux/sockios.h>
#include <linux/tcp.h>
#endif

namespace Outgoing {

int queuedBytes(int descriptor)
{
#ifdef SIOCOUTQ
    int queued = 0;
    if (::ioctl(descriptor, SIOCOUTQ, &queued) == 0)
        return queued;
#else
    (void)descriptor;
#endif
    return -1;
}

Acknowledgements acknowledgementsOf(int descriptor)
{
    Acknowledgements result;
#ifdef TCP_INFO
    tcp_info info {};
    // The kernel lowers length to what it filled in, which shows below whether the acknowledged
    // count was among it.
    socklen_t length = sizeof info;
    // A failed query leaves closed false: unknown is not taken for ended.
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return result;
    // The kernel's TCP_CLOSE, which its user headers do not name.
    constexpr int Closed = 7;
    result.closed = info.tcpi_state == Closed;
    // Kernels before 4.2 do not count the bytes acknowledged.
    if (length >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        result.bytes = qint64(info.tcpi_bytes_acked);
#else
    (void)descriptor;
#endif
    return result;
}

}
