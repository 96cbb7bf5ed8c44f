#pragma once

// Shared fixtures: raw loopback peers and a wait that runs the application's
// own event loop (so that synchronised calls are delivered).

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestSupport {

// Runs an event loop at the level of the application's own loop until the
// condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return condition();
}

// Runs the event loop for a while.
inline void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

inline int connectTo(quint16 port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Sends the chunks as separate writes, a little apart, then closes.
inline bool sendChunks(quint16 port, const QList<QByteArray>& chunks, int gapMs = 20)
{
    int fd = connectTo(port);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const QByteArray& chunk : chunks) {
        ok = writeAll(fd, chunk) && ok;
        if (gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    return ok;
}

inline bool sendMessage(quint16 port, const QByteArray& bytes) { return sendChunks(port, { bytes }, 0); }

inline int listenOn(quint16 port, int backlog = SOMAXCONN)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline quint16 portOf(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port that was free a moment ago.
inline quint16 freePort()
{
    int fd = listenOn(0);
    const quint16 port = portOf(fd);
    ::close(fd);
    return port;
}

// A listener whose backlog is full, so that the kernel drops further SYNs and
// a connect to it is never answered.
class FullBacklog {
public:
    FullBacklog()
    {
        m_listener = listenOn(0, 0);
        for (int i = 0; i < 4; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~FullBacklog()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listener);
    }
    quint16 port() const { return portOf(m_listener); }

private:
    int m_listener;
    std::vector<int> m_fillers;
};

inline qint64 rssKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long long kib = -1;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmRSS: %lld", &kib) == 1)
            break;
    }
    if (status)
        std::fclose(status);
    return kib;
}

// A raw receiver: accepts on 127.0.0.1, reads each connection to its end and
// keeps the bytes, one entry per connection.
class RawListener {
public:
    explicit RawListener(bool read = true)
        : m_read(read)
    {
        m_fd = listenOn(0);
        m_thread = std::thread([this] { run(); });
    }
    ~RawListener()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
        for (int fd : m_held)
            ::close(fd);
    }
    quint16 port() const { return portOf(m_fd); }
    QList<QByteArray> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_messages.size());
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd entry { m_fd, POLLIN, 0 };
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            if (!m_read) {
                m_held.push_back(fd);
                std::lock_guard lock(m_mutex);
                m_messages.append(QByteArray());
                continue;
            }
            QByteArray bytes;
            char buffer[65536];
            for (;;) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                bytes.append(buffer, n);
            }
            ::close(fd);
            std::lock_guard lock(m_mutex);
            m_messages.append(bytes);
        }
    }

    bool m_read;
    int m_fd = -1;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_messages;
    std::vector<int> m_held;
};

}
