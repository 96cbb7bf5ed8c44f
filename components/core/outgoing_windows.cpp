#include "outgoing.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <limits>

namespace Outgoing {

// Windows has no count of the send queue (SIOCOUTQ).
int queuedBytes(int) { return -1; }

Acknowledgements acknowledgementsOf(int descriptor)
{
    Acknowledgements result;
    // Windows 10 1703 and later count what is in flight (SIO_TCP_INFO).
    DWORD version = 0;
    TCP_INFO_v0 info {};
    DWORD length = 0;
    if (::WSAIoctl(
            SOCKET(descriptor), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &length, nullptr, nullptr)
            == 0
        && length >= sizeof info) {
        result.closed = info.State == TCPSTATE_CLOSED;
        const qint64 sent = qint64(info.BytesOut) - qint64(info.BytesRetrans) - qint64(info.BytesInFlight);
        result.bytes = sent < 0 ? 0 : sent;
        return result;
    }
    // Elsewhere (older systems, Wine) only the peer's own end of the stream
    // tells: a Parlino peer, and any that reads to the end, closes once it
    // has read every byte, and a reset says it did not. A peer that keeps the
    // connection open gives no answer, and the wait runs out as a stall.
    char byte;
    const int peeked = ::recv(SOCKET(descriptor), &byte, 1, MSG_PEEK);
    if (peeked == 0) {
        result.bytes = std::numeric_limits<qint64>::max() / 2;
    } else if (peeked < 0) {
        const int error = ::WSAGetLastError();
        result.closed = error != WSAEWOULDBLOCK && error != WSAEINPROGRESS;
    }
    return result;
}

}
