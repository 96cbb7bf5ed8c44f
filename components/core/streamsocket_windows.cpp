/*
 * Carries an outgoing connection over Winsock, whose errors come from WSAGetLastError and not from
 * errno. A connect under way on a non-blocking socket shows as WSAEWOULDBLOCK; waitWritable then
 * gives 1 for success and failure alike, and pendingError tells them apart. No state is kept
 * between calls.
 */
#include "streamsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace StreamSocket {

// A Winsock handle is a small kernel handle value: it fits the int that the
// components pass around, and INVALID_SOCKET becomes -1.
int open()
{
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : int(s);
}

int lastError() { return ::WSAGetLastError(); }

QString errorText(int error)
{
    wchar_t* text = nullptr;
    // The system allocates the text and ends it with a line break, hence LocalFree and trimmed().
    // For a number it has no words for, length is 0 and text stays null, which LocalFree accepts.
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result
        = length ? QString::fromWCharArray(text, int(length)).trimmed() : QStringLiteral("error %1").arg(error);
    ::LocalFree(text);
    return result;
}

QString connectErrorText(int error)
{
    if (error == WSAECONNREFUSED)
        return QStringLiteral("refused");
    if (error == WSAEHOSTUNREACH || error == WSAENETUNREACH)
        return QStringLiteral("no route");
    return errorText(error);
}

bool peerAddress(const QByteArray& dotted, quint32* address)
{
    *address = ::inet_addr(dotted.constData());
    return *address != INADDR_NONE && *address != INADDR_ANY;
}

Started startConnect(int descriptor, quint32 address, quint16 port, int* error)
{
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    if (::connect(SOCKET(descriptor), reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
        return Started::Connected;
    // Fetched once, before another Winsock call can replace it.
    const int failure = ::WSAGetLastError();
    if (failure == WSAEWOULDBLOCK || failure == WSAEINPROGRESS)
        return Started::Underway;
    *error = failure;
    return Started::Failed;
}

int waitWritable(int descriptor, int ms, int* error)
{
    // A connection that fails is reported in the exception set, not as writable.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(SOCKET(descriptor), &writable);
    FD_SET(SOCKET(descriptor), &failed);
    // Whole seconds, then the rest in microseconds: 1500 ms gives 1 and 500000.
    timeval limit { ms / 1000, (ms % 1000) * 1000 };
    // Winsock ignores the first argument, and a hit in either set counts as an answer.
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready > 0)
        return 1;
    if (ready < 0) {
        *error = ::WSAGetLastError();
        return -1;
    }
    return 0;
}

int pendingError(int descriptor)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(SOCKET(descriptor), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return error;
}

// Winsock takes the length as an int, so one call offers at most 1 << 30 bytes: 3 GiB needs at
// least three calls, and the caller goes on from the count returned.
qint64 sendSome(int descriptor, const char* data, qint64 size, int* error)
{
    // Winsock raises no signal for a broken stream.
    const int sent = ::send(SOCKET(descriptor), data, int(qMin<qint64>(size, 1 << 30)), 0);
    if (sent > 0)
        return sent;
    const int failure = sent < 0 ? ::WSAGetLastError() : WSAECONNRESET;
    if (failure == WSAEWOULDBLOCK)
        return 0;
    *error = failure;
    return -1;
}

void shutdownSend(int descriptor) { ::shutdown(SOCKET(descriptor), SD_SEND); }

void shutdownBoth(int descriptor) { ::shutdown(SOCKET(descriptor), SD_BOTH); }

void resetOnClose(int descriptor)
{
    // Linger on with zero seconds: closesocket then drops unsent bytes and resets the connection.
    linger abort { 1, 0 };
    ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
}

bool waitForPeer(int descriptor, bool watchEnd, int ms)
{
    // With no end to watch for, the whole time is slept through and the answer is false.
    if (!watchEnd) {
        ::Sleep(DWORD(ms));
        return false;
    }
    // The peer's end or reset makes the socket readable.
    WSAPOLLFD entry { SOCKET(descriptor), POLLRDNORM, 0 };
    return ::WSAPoll(&entry, 1, ms) > 0;
}

}
