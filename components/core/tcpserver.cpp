#include "tcpserver.h"

#include "addresses.h"
#include "connectionio.h"
#include "descriptorlimit.h"
#include "listensocket.h"
#include "logging.h"
#include "processsettings.h"
#include "readloop.h"
#include "systemthread.h"
#include "workerpool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {
constexpr size_t ReaderStackBytes = 128 * 1024;
// The reader's own start is tried a few times over at most.
constexpr int ReaderStartTries = 3;
constexpr int ReaderRetryMs = 20;

std::atomic<std::size_t> defaultConnectionLimit { 0 };

void warnCannotListen(quint16 port, int error)
{
    qCWarning(lcNet, "Parlino cannot listen on port %u: %s", unsigned(port),
        ListenSocket::cannotListenText(error, port).constData());
}

void serve(TTcpServer* sender, const TSocketAcceptEvent& onAccept, TReading& reading)
{
    const int descriptor = reading.descriptor;
    TCustomIpClient client(descriptor, std::move(reading.host), std::move(reading.port));
    client.setReceived(reading.message.release());
    client.setPlace(std::move(reading.place));
    try {
        if (onAccept)
            onAccept(sender, &client);
    } catch (const std::exception& error) {
        qCDebug(lcNet) << "the handler ended a connection from" << client.RemoteHost() << "with" << error.what();
    } catch (...) {
        qCDebug(lcNet) << "the handler ended a connection from" << client.RemoteHost() << "with an error";
    }
    ConnectionIo::shutdown(descriptor);
}
}

// One open listener: its reader, its workers and what they share. The
// threads hold it, so that it outlives the listener while they run.
struct TTcpServer::Pool : std::enable_shared_from_this<Pool> {
    TListenerShared shared;
    TWorkerPool workers;
    TReadLoop reader;

    Pool(TTcpServer* sender, TSocketAcceptEvent onAccept, std::shared_ptr<TDeliveryRoom> room, int listenDescriptor,
        const TReadLoop::Settings& settings)
        : workers(
            shared, [sender, onAccept = std::move(onAccept)](TReading& reading) { serve(sender, onAccept, reading); },
            [this] { return std::shared_ptr<void>(shared_from_this()); })
        , reader(shared, workers, std::move(room), listenDescriptor, settings)
    {
    }

    // 0, or the error number.
    int start()
    {
        if (const int error = reader.open())
            return error;
        auto* self = new std::shared_ptr<Pool>(shared_from_this());
        // The system's error number is the result: a thread sets no errno.
        int error = 0;
        for (int tries = 1;; ++tries) {
            error = startSystemThread(nullptr, ReaderStackBytes, true, &Pool::readerEntry, self);
            if (error != EAGAIN || tries == ReaderStartTries)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(ReaderRetryMs));
        }
        if (error != 0) {
            delete self;
            return error;
        }
        std::lock_guard lock(shared.mutex);
        shared.readerRunning = true;
        return 0;
    }

    static void* readerEntry(void* argument)
    {
        std::unique_ptr<std::shared_ptr<Pool>> self(static_cast<std::shared_ptr<Pool>*>(argument));
        (*self)->reader.run();
        return nullptr;
    }
};

TTcpServer::TTcpServer()
    : m_room(std::make_shared<TDeliveryRoom>(DefaultPendingMessageLimit, DefaultPendingByteLimit))
{
}

TTcpServer::~TTcpServer()
{
    // The program is ending: what waits in the backlog is not served.
    close(false);
    // Workers held back for room give their message up: nothing would show it.
    m_room->close();
    // Drop what is being read or waits for a worker, and wait for the workers
    // still in the handler: they may touch this listener and the handler's
    // owner. Every wait in there ends soon now: the room is closed, and a
    // name is waited for at most until its deadline.
    for (const auto& pool : m_retired) {
        TListenerShared& shared = pool->shared;
        std::unique_lock lock(shared.mutex);
        shared.ending = true;
        pool->workers.dropReady();
        pool->reader.wake();
        shared.work.notify_all();
        shared.workerEnded.wait(lock, [&] { return pool->workers.workers() == 0 && !shared.readerRunning; });
    }
}

void TTcpServer::setDefaultConnectionLimit(std::size_t connections) { defaultConnectionLimit = connections; }

void TTcpServer::SetLocalPort(const QByteArray& port)
{
    if (port == m_localPort)
        return;
    close();
    m_localPort = port;
}

void TTcpServer::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active)
        open();
    else
        close();
}

quint16 TTcpServer::boundPort() const { return ListenSocket::boundPort(m_descriptor); }

void TTcpServer::open()
{
    m_descriptor = ListenSocket::create();
    if (m_descriptor < 0)
        return;
    const QByteArray host = HostAddressOf(LocalHost);
    const quint16 port = PortNumberOf(m_localPort);
    const int error = ListenSocket::bindAndListen(m_descriptor, host, port);
    if (error == ListenSocket::NoAddress) {
        qCWarning(lcNet).noquote() << "Parlino cannot listen: no address for" << LocalHost;
        return;
    }
    if (error != 0) {
        warnCannotListen(port, error);
        return;
    }

    TReadLoop::Settings settings;
    settings.byteLimit = m_byteLimit;
    settings.policy.idleLimitMs = m_idleTimeoutMs;
    settings.policy.connectionLimit = m_connectionLimit;
    if (settings.policy.connectionLimit == 0)
        settings.policy.connectionLimit = defaultConnectionLimit.load();
    // Without main's settings (a test, a tool): the limit as it stands.
    if (settings.policy.connectionLimit == 0)
        settings.policy.connectionLimit = connectionLimitFor(descriptorLimit());
    auto pool = std::make_shared<Pool>(this, OnAccept, m_room, m_descriptor, settings);
    if (const int error = pool->start()) {
        warnCannotListen(port, error);
        return;
    }
    m_pool = std::move(pool);
    m_listening = true;
}

bool TTcpServer::behind() const
{
    if (!m_pool)
        return false;
    std::lock_guard lock(m_pool->shared.mutex);
    return m_pool->shared.behind;
}

QByteArray TTcpServer::heldBack() const
{
    if (!m_pool)
        return {};
    std::lock_guard lock(m_pool->shared.mutex);
    return m_pool->shared.heldBack;
}

std::size_t TTcpServer::openConnections() const
{
    if (!m_pool)
        return 0;
    std::lock_guard lock(m_pool->shared.mutex);
    return m_pool->shared.open;
}

std::size_t TTcpServer::waitingForWorkers() const
{
    if (!m_pool)
        return 0;
    std::lock_guard lock(m_pool->shared.mutex);
    return m_pool->workers.waiting();
}

void TTcpServer::close(bool serveBacklog)
{
    if (m_pool) {
        TListenerShared& shared = m_pool->shared;
        std::unique_lock lock(shared.mutex);
        shared.stopping = true;
        shared.serveBacklog = serveBacklog;
        m_pool->reader.wake();
        // The descriptor is closed only once the reader has let it go, so
        // that no accept can meet a reused number.
        shared.readerState.wait(lock, [&] { return shared.listenReleased || !shared.readerRunning; });
        lock.unlock();
        m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                            [](const std::shared_ptr<Pool>& pool) {
                                std::lock_guard lock(pool->shared.mutex);
                                return pool->workers.workers() == 0 && !pool->shared.readerRunning;
                            }),
            m_retired.end());
        m_retired.push_back(std::move(m_pool));
    }
    ListenSocket::close(m_descriptor);
    m_descriptor = -1;
    m_listening = false;
}
