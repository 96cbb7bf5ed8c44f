#include "readiness.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <unordered_map>
#include <vector>

// Windows has no epoll: WSAPoll over every watched socket, each wait, whose
// cost grows with their count. The wake is a UDP socket on the loopback
// connected to itself: a byte sent to it makes the wait return.
struct TReadiness::Handle {
    std::vector<WSAPOLLFD> watched;
    std::unordered_map<int, std::size_t> places;
    SOCKET wake = INVALID_SOCKET;
    // Where the next wait starts taking, so that the first sockets of the
    // list do not always go first when more are ready than it takes.
    std::size_t next = 0;
};

TReadiness::TReadiness()
    : m_handle(new Handle)
{
}

TReadiness::~TReadiness()
{
    if (m_handle->wake != INVALID_SOCKET)
        ::closesocket(m_handle->wake);
}

int TReadiness::open()
{
    const SOCKET wake = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (wake == INVALID_SOCKET)
        return ::WSAGetLastError();
    m_handle->wake = wake;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (::bind(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::ioctlsocket(wake, FIONBIO, &nonBlocking) != 0 || !watch(int(wake)))
        return ::WSAGetLastError();
    return 0;
}

bool TReadiness::watch(int descriptor)
{
    if (m_handle->places.count(descriptor))
        return false;
    m_handle->places.emplace(descriptor, m_handle->watched.size());
    m_handle->watched.push_back(WSAPOLLFD { SOCKET(descriptor), POLLRDNORM, 0 });
    return true;
}

void TReadiness::unwatch(int descriptor)
{
    const auto found = m_handle->places.find(descriptor);
    if (found == m_handle->places.end())
        return;
    const std::size_t place = found->second;
    m_handle->places.erase(found);
    if (place + 1 != m_handle->watched.size()) {
        m_handle->watched[place] = m_handle->watched.back();
        m_handle->places[int(m_handle->watched[place].fd)] = place;
    }
    m_handle->watched.pop_back();
}

void TReadiness::wake()
{
    const char one = 1;
    ::send(m_handle->wake, &one, 1, 0);
}

int TReadiness::wait(int* ready, int most, int timeoutMs)
{
    std::vector<WSAPOLLFD>& watched = m_handle->watched;
    if (watched.empty())
        return 0;
    for (WSAPOLLFD& entry : watched)
        entry.revents = 0;
    const int count = ::WSAPoll(watched.data(), ULONG(watched.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (count <= 0)
        return 0;
    int taken = 0;
    const std::size_t size = watched.size();
    const std::size_t start = m_handle->next % size;
    for (std::size_t i = 0; i < size && taken < most; ++i) {
        const WSAPOLLFD& entry = watched[(start + i) % size];
        if (entry.revents == 0)
            continue;
        if (entry.fd == m_handle->wake) {
            char drained[64];
            while (::recv(m_handle->wake, drained, sizeof drained, 0) > 0) { }
        } else {
            // An error or hang-up is ready too: the read finds it.
            ready[taken++] = int(entry.fd);
        }
        m_handle->next = start + i + 1;
    }
    return taken;
}
