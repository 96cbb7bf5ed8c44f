/*
 * Forks a child that opens the connections, reports with one byte whether all of them opened, and
 * then blocks on a second pipe. The parent keeps the other ends: opened() waits for the byte, and
 * the destructor closes the pipe the child is blocked on. The child reads that as end of file and
 * exits, which closes its connections.
 */
#include "heldcrowd.h"

#include "rawpeer.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

struct HeldCrowd::Held {
    pid_t child = -1;
    int told = -1;
    int end = -1;
};

HeldCrowd::HeldCrowd(quint16 port, const QList<QByteArray>& sources, const QByteArray& sent, int size)
    : m_held(std::make_unique<Held>())
{
    int up[2];
    int down[2];
    // With no pipes child stays -1, so opened() says false and the destructor has nothing to end.
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return;
    m_held->child = ::fork();
    if (m_held->child == 0) {
        // Only calls that are safe after a fork: the parent has threads.
        ::close(up[0]);
        ::close(down[1]);
        int opened = 0;
        for (int i = 0; i < size; ++i) {
            const int fd = connectTo(port, 0, sources.at(i % sources.size()).constData());
            if (fd >= 0 && ::write(fd, sent.constData(), size_t(sent.size())) == sent.size())
                ++opened;
        }
        const char done = opened == size ? 'y' : 'n';
        [[maybe_unused]] const ssize_t told = ::write(up[1], &done, 1);
        char any;
        [[maybe_unused]] const ssize_t ended = ::read(down[0], &any, 1);
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    m_held->told = up[0];
    m_held->end = down[1];
}

HeldCrowd::~HeldCrowd()
{
    if (m_held->child <= 0)
        return;
    ::close(m_held->end);
    ::close(m_held->told);
    ::waitpid(m_held->child, nullptr, 0);
}

bool HeldCrowd::opened()
{
    // Waits up to 20 seconds. The byte is sent once, so only the first call can answer true.
    pollfd polled { m_held->told, POLLIN, 0 };
    char done = 'n';
    return m_held->child > 0 && ::poll(&polled, 1, 20000) == 1 && ::read(m_held->told, &done, 1) == 1 && done == 'y';
}

}
