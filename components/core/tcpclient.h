#pragma once

#include <QByteArray>

// The outgoing side: one connection per Connect/Disconnect.
class TTcpClient {
public:
    static constexpr int ConnectTimeoutMs = 5000;
    // A write gives up once the peer has taken none of its data for this
    // long: no byte has left the send queue, which is looked at every
    // ProgressCheckMs (where the platform cannot tell, no report of the
    // socket being writable came).
    static constexpr int WriteStallTimeoutMs = 5000;
    static constexpr int ProgressCheckMs = 100;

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
