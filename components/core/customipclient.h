#pragma once

#include "deliveryroom.h"

#include <QByteArray>

#include <algorithm>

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
    // The message as the listener read it: lines are taken from it and nothing
    // more is read from the socket.
    void setReceived(QByteArray bytes);
    // The message's place in its sender's line for the listener's room.
    void setPlace(TDeliveryRoom::Place place) { m_place = std::move(place); }
    TDeliveryRoom::Place takePlace() { return std::move(m_place); }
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
    TDeliveryRoom::Place m_place;
};
