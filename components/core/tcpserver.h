#pragma once

#include "customipclient.h"
#include "deliveryroom.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

class TTcpServer;
using TSocketAcceptEvent = std::function<void(TTcpServer* sender, TCustomIpClient* clientSocket)>;

// The listener: one thread reads every connection as its bytes arrive, and up
// to MaxWorkers workers, kept for reuse, run OnAccept on messages read whole.
class TTcpServer {
public:
    static constexpr int MaxWorkers = 10;
    static constexpr qint64 DefaultByteLimit = 1024 * 1024;
    static constexpr int DefaultIdleTimeoutMs = 60000;
    static constexpr int DefaultPendingMessageLimit = 2000;
    static constexpr qint64 DefaultPendingByteLimit = 64 * 1024 * 1024;

    TTcpServer();
    ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    TSocketAcceptEvent OnAccept;
    // Per connection; set before the listener opens.
    qint64 byteLimit() const { return m_byteLimit; }
    void setByteLimit(qint64 bytes) { m_byteLimit = bytes; }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    void setIdleTimeoutMs(int milliseconds) { m_idleTimeoutMs = milliseconds; }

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
    quint16 boundPort() const;

    // What the handlers have read and handed on, and the main thread has not
    // yet taken, over every connection. A handler takes room for its message
    // before it hands it on, and waits while there is none; once every worker
    // waits and as many messages wait for a worker, nothing more is read, so
    // that TCP itself holds the senders back. When the reader finds the
    // window behind meanwhile, what already waits in the kernel's queue is
    // accepted, once, so that a later connection does not stand behind it.
    // One sender's messages get room in the order they were read. The ticket
    // holds the message's place in the order of delivery.
    // Empty once the listener is being destroyed: the program is ending.
    TDeliveryRoom::Ticket waitForRoom(qint64 bytes, TCustomIpClient* client)
    {
        TDeliveryRoom::Place place = client->takePlace();
        if (!place)
            place = m_room->lineUp(client->RemoteHost());
        return m_room->take(bytes, std::move(place));
    }
    void setPendingLimits(int messages, qint64 bytes) { m_room->setLimits(messages, bytes); }
    // Whether the reader has found the window behind (messages waiting for
    // room), and the address whose new connections wait at the door meanwhile.
    bool behind() const;
    QByteArray heldBack() const;

private:
    struct Pool;

    void open();
    // Connections waiting in the backlog are served, unless the program is ending.
    void close(bool serveBacklog = true);

    QByteArray m_localPort;
    qint64 m_byteLimit = DefaultByteLimit;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    int m_descriptor = -1;
    bool m_listening = false;
    std::shared_ptr<Pool> m_pool;
    // Shared with the tickets, which may outlive the listener.
    std::shared_ptr<TDeliveryRoom> m_room;
    // Closed listeners whose workers may still be serving a connection.
    std::vector<std::shared_ptr<Pool>> m_retired;
};
