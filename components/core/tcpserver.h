#pragma once

#include "customipclient.h"
#include "deliveryroom.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class TTcpServer;
using TSocketAcceptEvent = std::function<void(TTcpServer* sender, TCustomIpClient* clientSocket)>;

// The listener: one thread reads every connection as its bytes arrive, and up
// to MaxWorkers workers, kept for reuse, run OnAccept on messages read whole.
// A façade: the parts are TReadLoop, TListenDoor, TConnectionPolicy and
// TWorkerPool (CONTRIBUTING.md maps their threads and locks).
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
    // Connections read at once; 0, the default, takes the process's
    // (setDefaultConnectionLimit, from main), or else what the descriptor
    // limit allows as it stands.
    std::size_t connectionLimit() const { return m_connectionLimit; }
    void setConnectionLimit(std::size_t connections) { m_connectionLimit = connections; }
    static void setDefaultConnectionLimit(std::size_t connections);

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
    // that TCP itself holds the senders back. While the window is behind the
    // reader still accepts what waits in the kernel's queue, up to the
    // connection limit, so that a later connection does not stand behind it.
    // One sender's messages get room, and are queued for the main thread, in
    // the order they were read (the place the reader gave each in its
    // sender's line).
    // Empty once the listener is being destroyed: the program is ending.
    TDeliveryRoom::Ticket waitForRoom(qint64 bytes, TCustomIpClient* client)
    {
        TDeliveryRoom::Place place = client->takePlace();
        if (!place)
            place = m_room->lineUp(client->RemoteHost());
        return m_room->take(bytes, std::move(place));
    }
    void setPendingLimits(int messages, qint64 bytes) { m_room->setLimits(messages, bytes); }
    // Messages holding room: read, and not yet wholly in the window (most
    // wait as data, DefaultDeliveryLimit of them on delivery threads).
    int pendingMessages() const { return m_room->messages(); }
    // Whether the reader has found the window behind (messages waiting for
    // room), and the address whose new connections wait at the door meanwhile;
    // the reader writes both under the listener's lock, these read them under it.
    bool behind() const;
    QByteArray heldBack() const;
    // The connections being read, as the reader last stood before it waited,
    // and the messages read whole that wait for a worker; read under the lock.
    std::size_t openConnections() const;
    std::size_t waitingForWorkers() const;

private:
    struct Pool;

    void open();
    // Connections waiting in the backlog are served, unless the program is ending.
    void close(bool serveBacklog = true);

    QByteArray m_localPort;
    qint64 m_byteLimit = DefaultByteLimit;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    std::size_t m_connectionLimit = 0;
    int m_descriptor = -1;
    bool m_listening = false;
    std::shared_ptr<Pool> m_pool;
    // Shared with the tickets, which may outlive the listener.
    std::shared_ptr<TDeliveryRoom> m_room;
    // Closed listeners whose workers may still be serving a connection.
    std::vector<std::shared_ptr<Pool>> m_retired;
};
