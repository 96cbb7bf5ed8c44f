#include "tcpserver.h"

#include "addresses.h"
#include "hostnames.h"
#include "logging.h"
#include "socketio.h"
#include "systemthread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using SocketIo::closeDescriptor;
using SocketIo::dotted;

namespace {
// Workers look names up, which takes more stack than a delivery thread.
constexpr size_t WorkerStackBytes = 256 * 1024;
constexpr int AcceptRetryMs = 100;

void warnCannotListen(quint16 port, int error)
{
    const char* hint = error == EACCES && port < 1024
        ? " (ports below 1024 need cap_net_bind_service, or choose a port above 1024)"
        : "";
    qCWarning(lcNet, "Parlino cannot listen on port %u: %s%s", unsigned(port), std::strerror(error), hint);
}
}

// Each worker accepts for itself, so that a connection goes from the kernel to
// the thread that serves it with no hand-over; the kernel wakes one waiter per
// connection. While fewer than MaxWorkers serve, one more waits in accept; when
// all serve, a new connection waits in the backlog.
struct TTcpServer::Pool : std::enable_shared_from_this<Pool> {
    struct Accepted {
        int descriptor = -1;
        QByteArray host;
        QByteArray port;
    };

    std::mutex mutex;
    std::condition_variable workerEnded;
    std::condition_variable acceptLeft;
    std::set<int> busy;
    // Accepted as the listener closed, waiting for a worker of this pool.
    std::deque<Accepted> backlog;
    int workers = 0;
    int accepting = 0;
    bool stopping = false;

    int listenDescriptor = -1;
    TTcpServer* sender = nullptr;
    TSocketAcceptEvent onAccept;
    qint64 byteLimit = 0;
    int idleTimeoutMs = 0;

    bool startWorker()
    {
        auto* self = new std::shared_ptr<Pool>(shared_from_this());
        if (startSystemThread(nullptr, WorkerStackBytes, true, &Pool::workerEntry, self) != 0) {
            delete self;
            return false;
        }
        ++workers;
        return true;
    }

    static void* workerEntry(void* argument)
    {
        std::unique_ptr<std::shared_ptr<Pool>> self(static_cast<std::shared_ptr<Pool>*>(argument));
        (*self)->workerLoop();
        return nullptr;
    }

    void workerLoop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!backlog.empty()) {
                Accepted next = std::move(backlog.front());
                backlog.pop_front();
                busy.insert(next.descriptor);
                lock.unlock();
                serve(next);
                lock.lock();
                continue;
            }
            if (stopping)
                break;
            ++accepting;
            lock.unlock();
            Accepted next = acceptOne();
            const int error = errno;
            lock.lock();
            if (--accepting == 0 && stopping)
                acceptLeft.notify_all();
            if (next.descriptor < 0) {
                // Out of descriptors or memory: back off instead of spinning.
                if (!stopping && (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM))
                    workerEnded.wait_for(lock, std::chrono::milliseconds(AcceptRetryMs), [this] { return stopping; });
                continue;
            }
            if (stopping) {
                // Its sender may have written it whole: served like the rest of the backlog.
                backlog.push_back(std::move(next));
                continue;
            }
            busy.insert(next.descriptor);
            if (accepting == 0 && workers < MaxWorkers)
                startWorker();
            lock.unlock();
            serve(next);
            lock.lock();
        }
        --workers;
        workerEnded.notify_all();
    }

    Accepted acceptOne()
    {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        const int descriptor = ::accept4(listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (descriptor < 0)
            return {};
        return { descriptor, dotted(peer.sin_addr), QByteArray::number(ntohs(peer.sin_port)) };
    }

    // Under the lock, as the listener closes: closing its socket would reset
    // every connection still in its backlog, each of which a sender may have
    // written whole and closed. They are taken now and served by this pool.
    void takeBacklog()
    {
        const int flags = ::fcntl(listenDescriptor, F_GETFL);
        if (flags < 0 || ::fcntl(listenDescriptor, F_SETFL, flags | O_NONBLOCK) != 0)
            return;
        for (Accepted next = acceptOne(); next.descriptor >= 0; next = acceptOne())
            backlog.push_back(std::move(next));
        while (workers < MaxWorkers && size_t(workers) < busy.size() + backlog.size() && startWorker()) { }
    }

    void serve(Accepted& accepted)
    {
        const int descriptor = accepted.descriptor;
        THostNameCache::program().prefetch(accepted.host);
        TCustomIpClient client(descriptor, std::move(accepted.host), std::move(accepted.port));
        client.setByteLimit(byteLimit);
        client.setIdleTimeoutMs(idleTimeoutMs);
        try {
            if (onAccept)
                onAccept(sender, &client);
        } catch (const std::exception& error) {
            qCDebug(lcNet) << "the handler ended a connection from" << client.RemoteHost() << "with" << error.what();
        } catch (...) {
            qCDebug(lcNet) << "the handler ended a connection from" << client.RemoteHost() << "with an error";
        }
        std::lock_guard lock(mutex);
        busy.erase(descriptor);
        ::shutdown(descriptor, SHUT_RDWR);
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
    // The program is ending: cut the connections still being read so their
    // workers finish now, and wait a moment for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const auto& pool : m_retired) {
        std::unique_lock lock(pool->mutex);
        for (const auto& waiting : pool->backlog)
            ::close(waiting.descriptor);
        pool->backlog.clear();
        for (int descriptor : pool->busy)
            ::shutdown(descriptor, SHUT_RDWR);
        pool->workerEnded.wait_until(lock, deadline, [&] { return pool->workers == 0; });
    }
}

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

quint16 TTcpServer::boundPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_descriptor < 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void TTcpServer::open()
{
    m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    const QByteArray host = HostAddressOf(LocalHost);
    address.sin_addr.s_addr = host.isEmpty() ? INADDR_NONE : ::inet_addr(host.constData());
    address.sin_port = htons(PortNumberOf(m_localPort));
#ifndef _WIN32
    // The receiver closes first, so its TIME_WAIT would keep a restarted copy
    // off its port. (On Windows this option lets two programs share a port.)
    int reuse = 1;
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    if (address.sin_addr.s_addr == INADDR_NONE) {
        qCWarning(lcNet).noquote() << "Parlino cannot listen: no address for" << LocalHost;
        return;
    }
    if (::bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        // A short backlog drops connections that their senders believe sent.
        || ::listen(m_descriptor, SOMAXCONN) != 0) {
        warnCannotListen(ntohs(address.sin_port), errno);
        return;
    }

    auto pool = std::make_shared<Pool>();
    pool->listenDescriptor = m_descriptor;
    pool->sender = this;
    pool->onAccept = OnAccept;
    pool->byteLimit = m_byteLimit;
    pool->idleTimeoutMs = m_idleTimeoutMs;
    {
        std::lock_guard lock(pool->mutex);
        if (!pool->startWorker()) {
            warnCannotListen(ntohs(address.sin_port), EAGAIN);
            return;
        }
    }
    m_pool = std::move(pool);
    m_listening = true;
}

void TTcpServer::close(bool serveBacklog)
{
    if (m_pool) {
        std::unique_lock lock(m_pool->mutex);
        m_pool->stopping = true;
        if (serveBacklog)
            m_pool->takeBacklog();
        // Wakes every worker in accept; the descriptor is closed only once
        // none is left in it, so that no accept can meet a reused number.
        ::shutdown(m_descriptor, SHUT_RDWR);
        m_pool->acceptLeft.wait(lock, [this] { return m_pool->accepting == 0; });
        lock.unlock();
        m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                            [](const std::shared_ptr<Pool>& pool) {
                                std::lock_guard lock(pool->mutex);
                                return pool->workers == 0;
                            }),
            m_retired.end());
        m_retired.push_back(std::move(m_pool));
    }
    closeDescriptor(m_descriptor);
    m_descriptor = -1;
    m_listening = false;
}
