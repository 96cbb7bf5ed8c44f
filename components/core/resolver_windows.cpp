#include "resolver.h"

#include "socketio.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace Resolver {

std::optional<quint16> servicePort(const QByteArray& name)
{
    // Winsock's getservbyname keeps its answer per thread, so it is safe here.
    if (const servent* found = ::getservbyname(name.constData(), nullptr))
        return ntohs(quint16(found->s_port));
    return std::nullopt;
}

bool isAddress(const QByteArray& text) { return ::inet_addr(text.constData()) != INADDR_NONE; }

QByteArray addressOf(const QByteArray& name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(name.constData(), nullptr, &hints, &answer) != 0 || !answer)
        return {};
    const QByteArray found = SocketIo::dotted(reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr);
    ::freeaddrinfo(answer);
    return found;
}

QByteArray nameOf(const QByteArray& dottedAddress)
{
    // inet_aton's forms: Winsock's inet_addr takes the same, and refuses
    // 255.255.255.255 as well, which names no host.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr(dottedAddress.constData());
    if (address.sin_addr.s_addr == INADDR_NONE)
        return {};
    char name[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0, NI_NAMEREQD)
        != 0)
        return {};
    return name;
}

}
