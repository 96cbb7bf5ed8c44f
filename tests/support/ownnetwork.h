#pragma once

// The chat window listens on port 566 of every address as it opens. A test
// that opens it does so in a network namespace of its own, whose only link is
// its loopback: nothing of the test is reachable from outside, and tests
// running side by side never share a port.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace OwnNetwork {

inline bool onlyLoopback()
{
    struct if_nameindex* names = ::if_nameindex();
    if (!names)
        return false;
    bool only = true;
    for (struct if_nameindex* name = names; name->if_index != 0; ++name)
        only = only && std::strcmp(name->if_name, "lo") == 0;
    ::if_freenameindex(names);
    return only;
}

inline bool writeFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

inline bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    return up;
}

}

// Moves the process into a network namespace of its own, before it starts
// any thread. Where it is already in one whose only link is its loopback (a
// script made it, as tests/chat/slow_reader.sh does), it stays there. Not
// root, it makes a user namespace too, in which it keeps its own user.
// False, with the reason, where the system makes none.
inline bool enterOwnNetwork(QString* why)
{
    using namespace OwnNetwork;
    if (onlyLoopback()) {
        if (loopbackUp())
            return true;
        *why = QStringLiteral("the loopback of this namespace cannot be brought up");
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        const int asRoot = errno;
        const QByteArray user = QByteArray::number(::geteuid());
        const QByteArray group = QByteArray::number(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *why
                = QStringLiteral("no network namespace (%1), nor one with a user namespace (%2)")
                      .arg(QString::fromLocal8Bit(std::strerror(asRoot)), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", user + ' ' + user + " 1")
            || !writeFile("/proc/self/gid_map", group + ' ' + group + " 1")) {
            *why = QStringLiteral("the user namespace's map could not be written");
            return false;
        }
    }
    if (!loopbackUp()) {
        *why = QStringLiteral("the new namespace's loopback cannot be brought up");
        return false;
    }
    return true;
}

}
