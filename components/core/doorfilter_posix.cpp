#include "doorfilter.h"

#include "logging.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/filter.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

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

bool holdBack(int listenDescriptor, const QList<QByteArray>& addresses)
{
    // The packet starts at the TCP header; the IP header is at SKF_NET_OFF.
    // Each address is a test and a drop after it, so that no jump is longer
    // than a filter's jumps can be.
    std::vector<sock_filter> code {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13), // the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 1, 0), // SYN
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, quint32(SKF_NET_OFF) + 12), // the source address
    };
    for (const QByteArray& address : addresses.mid(0, MostHeldBack)) {
        in_addr source {};
        if (::inet_aton(address.constData(), &source) == 0)
            continue;
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(source.s_addr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    }
    if (code.size() == 4)
        return false;
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));
    sock_fprog program { static_cast<unsigned short>(code.size()), code.data() };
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
