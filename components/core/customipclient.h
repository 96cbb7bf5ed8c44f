#pragma once

#include "deliveryroom.h"

#include <QByteArray>

// An accepted connection, owned by the thread that serves it. The listener has
// read its message whole (TFraming) before it is handed on.
class TCustomIpClient {
public:
    TCustomIpClient(int descriptor, QByteArray remoteHost, QByteArray remotePort);
    ~TCustomIpClient();
    TCustomIpClient(const TCustomIpClient&) = delete;
    TCustomIpClient& operator=(const TCustomIpClient&) = delete;

    const QByteArray& RemoteHost() const { return m_remoteHost; }
    const QByteArray& RemotePort() const { return m_remotePort; }

    // The next line of the message without its separator. After the last
    // separator the bytes that follow it, and from then on empty text.
    QByteArray ReceiveLine(const QByteArray& separator = "\r\n");

    // The message as the listener read it.
    void setReceived(QByteArray bytes);
    // The message's place in its sender's line for the listener's room.
    void setPlace(TDeliveryRoom::Place place) { m_place = std::move(place); }
    TDeliveryRoom::Place takePlace() { return std::move(m_place); }

private:
    int m_descriptor;
    QByteArray m_remoteHost;
    QByteArray m_remotePort;
    QByteArray m_received;
    qsizetype m_position = 0;
    TDeliveryRoom::Place m_place;
};
