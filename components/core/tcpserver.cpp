#include "tcpserver.h"

#include "addresses.h"
#include "socketio.h"
#include "systemthread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using SocketIo::closeDescriptor;
using SocketIo::dotted;
using SocketIo::setNonBlocking;
using SocketIo::waitFor;

namespace {
// Workers look names up, which takes more stack than a delivery thread.
constexpr size_t WorkerStackBytes = 256 * 1024;
constexpr int AcceptRetryMs = 100;
}

struct TTcpServer::Pool : std::enable_shared_from_this<Pool> {
    struct Job {
        int descriptor;
        QByteArray host;
        QByteArray port;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::set<int> busy;
    int workers = 0;
    int idle = 0;
    bool stopping = false;

    int listenDescriptor = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    pthread_t acceptThread {};

    TTcpServer* sender = nullptr;
    TSocketAcceptEvent onAccept;
    qint64 byteLimit = 0;
    int idleTimeoutMs = 0;

    bool hasRoom() const { return idle > int(jobs.size()) || workers < MaxWorkers; }

    void acceptLoop()
    {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return stopping || hasRoom(); });
                if (stopping)
                    return;
            }
            pollfd entries[2] = { { listenDescriptor, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (entries[1].revents || (entries[0].revents & (POLLNVAL | POLLERR)))
                return;
            sockaddr_in peer {};
            socklen_t length = sizeof peer;
            int descriptor = ::accept4(listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (descriptor < 0) {
                // Out of descriptors or memory: back off instead of spinning.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    waitFor(wakeRead, POLLIN, AcceptRetryMs);
                continue;
            }
            dispatch({ descriptor, dotted(peer.sin_addr), QByteArray::number(ntohs(peer.sin_port)) });
        }
    }

    void dispatch(Job job)
    {
        std::unique_lock lock(mutex);
        jobs.push_back(std::move(job));
        if (idle >= int(jobs.size())) {
            changed.notify_all();
            return;
        }
        if (!startWorker())
            changed.notify_all();
    }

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

    static void* acceptEntry(void* argument)
    {
        static_cast<Pool*>(argument)->acceptLoop();
        return nullptr;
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
            ++idle;
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            --idle;
            if (jobs.empty())
                break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy.insert(job.descriptor);
            lock.unlock();
            serve(job);
            lock.lock();
            changed.notify_all();
        }
        --workers;
        changed.notify_all();
    }

    void serve(Job& job)
    {
        TCustomIpClient client(job.descriptor, std::move(job.host), std::move(job.port));
        client.setByteLimit(byteLimit);
        client.setIdleTimeoutMs(idleTimeoutMs);
        try {
            if (onAccept)
                onAccept(sender, &client);
        } catch (...) {
            // An error in the handler ends this connection without a word.
        }
        std::lock_guard lock(mutex);
        busy.erase(job.descriptor);
        ::shutdown(job.descriptor, SHUT_RDWR);
    }
};

TTcpServer::TTcpServer()
    : m_room(std::make_shared<TDeliveryRoom>(DefaultPendingMessageLimit, DefaultPendingByteLimit))
{
}

TTcpServer::~TTcpServer()
{
    close();
    // Workers held back for room give their message up: nothing would show it.
    m_room->close();
    // The program is ending: cut the connections still being read so their
    // workers finish now, and wait a moment for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const auto& pool : m_retired) {
        std::unique_lock lock(pool->mutex);
        for (int descriptor : pool->busy)
            ::shutdown(descriptor, SHUT_RDWR);
        pool->changed.wait_until(lock, deadline, [&] { return pool->workers == 0; });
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
    if (address.sin_addr.s_addr == INADDR_NONE
        || ::bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        // A short backlog drops connections that their senders believe sent.
        || ::listen(m_descriptor, SOMAXCONN) != 0 || !setNonBlocking(m_descriptor, true))
        return;

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return;
    auto pool = std::make_shared<Pool>();
    pool->listenDescriptor = m_descriptor;
    pool->wakeRead = wake[0];
    pool->wakeWrite = wake[1];
    pool->sender = this;
    pool->onAccept = OnAccept;
    pool->byteLimit = m_byteLimit;
    pool->idleTimeoutMs = m_idleTimeoutMs;
    if (startSystemThread(&pool->acceptThread, WorkerStackBytes, false, &Pool::acceptEntry, pool.get()) != 0) {
        closeDescriptor(wake[0]);
        closeDescriptor(wake[1]);
        return;
    }
    m_pool = std::move(pool);
    m_listening = true;
}

void TTcpServer::close()
{
    if (m_pool) {
        {
            std::lock_guard lock(m_pool->mutex);
            m_pool->stopping = true;
            m_pool->changed.notify_all();
        }
        char byte = 0;
        while (::write(m_pool->wakeWrite, &byte, 1) < 0 && errno == EINTR) { }
        pthread_join(m_pool->acceptThread, nullptr);
        closeDescriptor(m_pool->wakeRead);
        closeDescriptor(m_pool->wakeWrite);
        m_pool->wakeRead = m_pool->wakeWrite = -1;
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
