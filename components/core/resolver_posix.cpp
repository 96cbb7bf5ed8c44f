/*
 * Asks the C library's resolver and copies each answer into a value of its own before the
 * library's storage goes; a failed lookup gives nothing or empty text.
 */
#include "resolver.h"

#include "socketio.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Resolver {

std::optional<quint16> servicePort(const QByteArray& name)
{
    servent entry {};
    servent* found = nullptr;
    char buffer[4096];
    // An unknown name also returns 0 but leaves found null, so both are tested; the port comes in
    // network order.
    if (::getservbyname_r(name.constData(), nullptr, &entry, buffer, sizeof buffer, &found) == 0 && found)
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
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (::inet_aton(dottedAddress.constData(), &address.sin_addr) == 0)
        return {};
    // NI_NAMEREQD makes the lookup fail for an address without a name; otherwise the dotted text
    // itself would come back as the name.
    char name[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0, NI_NAMEREQD)
        != 0)
        return {};
    return name;
}

}
