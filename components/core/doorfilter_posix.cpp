#include "doorfilter.h"

#include "logging.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
// Without the filter the listener neither holds a crowding address back nor
// shuts its door before it closes: a handshake that completes between the last
// accept and the close is reset. Said once, as a warning, which the log shows
// without any rule.
bool attachFilter(int descriptor, sock_fprog& program)
{
    if (::setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0)
        return true;
    static std::once_flag told;
    const int error = errno;
    std::call_once(told, [error] {
        qCWarning(lcNet,
            "the system refuses a filter on the listening socket (%s): crowding addresses are not held "
            "back, and a connection that comes as the listener closes may be reset",
            std::strerror(error));
    });
    return false;
}
}

namespace DoorFilter {

bool holdBack(int listenDescriptor, const QByteArray& address)
{
    in_addr source {};
    if (::inet_aton(address.constData(), &source) == 0)
        return false;
    // The packet starts at the TCP header; the IP header is at SKF_NET_OFF.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13), // the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 0, 3), // SYN
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, quint32(SKF_NET_OFF) + 12), // the source address
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(source.s_addr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
    };
    sock_fprog program { sizeof code / sizeof code[0], code };
    return attachFilter(listenDescriptor, program);
}

bool open(int listenDescriptor)
{
    int none = 0;
    return ::setsockopt(listenDescriptor, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none) == 0;
}

bool shut(int listenDescriptor)
{
    sock_filter code[] = { BPF_STMT(BPF_RET | BPF_K, 0) };
    sock_fprog program { 1, code };
    return attachFilter(listenDescriptor, program);
}

}
