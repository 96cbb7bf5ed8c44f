#pragma once

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Blocking IPv4 TCP over POSIX sockets. Socket failures are results (false,
// -1, empty text), never exceptions; the one error that leaves these calls is
// EConvertError for a port text that is no number.

namespace Sockets {
// Called once before any socket is used: a peer that goes away must not kill
// the process with SIGPIPE.
void startup();
}

// Port text -> port: empty is 0, then a service name of any protocol, then a
// signed 32-bit integer (decimal, or hex after $, x, X, 0x, 0X); the low 16 bits.
quint16 PortNumberOf(const QByteArray& portText);

// Host text -> dotted IPv4 text: empty is "0.0.0.0"; a text starting with a
// digit must be an address inet_addr accepts; anything else is looked up.
// Empty text when there is no address.
QByteArray HostAddressOf(const QByteArray& hostText);

// Dotted IPv4 text -> the official name of its reverse lookup, or empty text.
QByteArray HostNameOf(const QByteArray& dottedAddress);

// An accepted connection, owned by the thread that serves it.
class TCustomIpClient {
public:
    TCustomIpClient(int descriptor, QByteArray remoteHost, QByteArray remotePort);
    ~TCustomIpClient();
    TCustomIpClient(const TCustomIpClient&) = delete;
    TCustomIpClient& operator=(const TCustomIpClient&) = delete;

    const QByteArray& RemoteHost() const { return m_remoteHost; }
    const QByteArray& RemotePort() const { return m_remotePort; }

    // The next line without its separator. At the end of the stream, on a
    // failure, after the byte limit or the idle limit, the bytes gathered so
    // far, and from then on empty text.
    QByteArray ReceiveLine(const QByteArray& separator = "\r\n");

    // Both limits end the stream as a failed connection would; 0 means none.
    void setByteLimit(qint64 bytes) { m_byteLimit = bytes; }
    void setIdleTimeoutMs(int milliseconds) { m_idleTimeoutMs = milliseconds; }
    // At most this many bytes per read of the socket, so that tests and
    // fuzzers can cut the stream where they like.
    void setReadChunkBytes(int bytes) { m_readChunkBytes = std::max(1, bytes); }

private:
    bool fill();

    int m_descriptor;
    QByteArray m_remoteHost;
    QByteArray m_remotePort;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qint64 m_bytesRead = 0;
    qint64 m_byteLimit = 0;
    int m_idleTimeoutMs = 0;
    int m_readChunkBytes;
    bool m_ended = false;
};

// The outgoing side: one connection per Connect/Disconnect.
class TTcpClient {
public:
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int WriteStallTimeoutMs = 5000;

    TTcpClient() = default;
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    QByteArray RemoteHost;
    QByteArray RemotePort;

    bool Active() const { return m_descriptor >= 0; }
    bool Connected() const { return m_connected; }

    // True when connected. Only EConvertError from the port text leaves it,
    // and then the socket already created stays until Disconnect.
    bool Connect();
    // Writes text and separator whole; the byte count, or -1.
    qint64 SendLine(const QByteArray& text, const QByteArray& separator = "\r\n");
    void Disconnect();

private:
    int m_descriptor = -1;
    bool m_connected = false;
    bool m_broken = false;
};

class TTcpServer;
using TSocketAcceptEvent = std::function<void(TTcpServer* sender, TCustomIpClient* clientSocket)>;

// The listener: one accept thread that sleeps in poll, and up to MaxWorkers
// workers that serve one connection at a time and are kept for reuse.
class TTcpServer {
public:
    static constexpr int MaxWorkers = 10;
    static constexpr qint64 DefaultByteLimit = 1024 * 1024;
    static constexpr int DefaultIdleTimeoutMs = 60000;

    TTcpServer();
    ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    TSocketAcceptEvent OnAccept;
    // Per connection; set before the listener opens.
    qint64 ByteLimit = DefaultByteLimit;
    int IdleTimeoutMs = DefaultIdleTimeoutMs;

    QByteArray LocalHost;
    const QByteArray& LocalPort() const { return m_localPort; }
    // A different text closes the listener first; the same text does nothing.
    void SetLocalPort(const QByteArray& port);

    bool Active() const { return m_descriptor >= 0; }
    // Opening may leave the listener stalled (socket created, not listening)
    // and EConvertError may leave it.
    void SetActive(bool active);
    bool Listening() const { return m_listening; }
    // The bound port, for a listener opened on port 0.
    quint16 BoundPort() const;

    struct Pool;

private:
    void open();
    void close();

    QByteArray m_localPort;
    int m_descriptor = -1;
    bool m_listening = false;
    std::shared_ptr<Pool> m_pool;
    // Closed listeners whose workers may still be serving a connection.
    std::vector<std::shared_ptr<Pool>> m_retired;
};
