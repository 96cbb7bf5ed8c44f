/*
 * Waits with epoll on the watched descriptors plus an eventfd, which sits in the same set so that
 * wake() can end a wait from another thread. open() must succeed before the rest is used.
 */
#include "readiness.h"

#include <cerrno>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int EventsPerWait = 64;
}

struct TReadiness::Handle {
    int poll = -1;
    int wake = -1;
};

TReadiness::TReadiness()
    : m_handle(new Handle)
{
}

TReadiness::~TReadiness()
{
    if (m_handle->poll >= 0)
        ::close(m_handle->poll);
    if (m_handle->wake >= 0)
        ::close(m_handle->wake);
}

int TReadiness::open()
{
    m_handle->poll = ::epoll_create1(EPOLL_CLOEXEC);
    m_handle->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_handle->poll < 0 || m_handle->wake < 0 || !watch(m_handle->wake))
        return errno;
    return 0;
}

bool TReadiness::watch(int descriptor)
{
    epoll_event event {};
    // Level-triggered: a descriptor with bytes left unread is reported again by the next wait.
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    return ::epoll_ctl(m_handle->poll, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void TReadiness::unwatch(int descriptor) { ::epoll_ctl(m_handle->poll, EPOLL_CTL_DEL, descriptor, nullptr); }

void TReadiness::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_handle->wake, &one, sizeof one);
}

int TReadiness::wait(int* ready, int most, int timeoutMs)
{
    epoll_event events[EventsPerWait];
    // At most 64 events come per call, even if most is larger. On an error, such as a signal,
    // count is -1 and the loop is skipped.
    const int count = ::epoll_wait(m_handle->poll, events, most < EventsPerWait ? most : EventsPerWait, timeoutMs);
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == m_handle->wake) {
            // One read resets the counter, however many wakes added to it; left unread, it would
            // end every later wait at once.
            std::uint64_t value;
            [[maybe_unused]] const ssize_t got = ::read(m_handle->wake, &value, sizeof value);
        } else {
            ready[taken++] = events[i].data.fd;
        }
    }
    return taken;
}
