#pragma once

// Shared fixtures: raw loopback peers and a wait that runs the application's
// own event loop (so that synchronised calls are delivered).

#include "addresses.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestSupport {

// Runs an event loop at the level of the application's own loop until the
// condition holds or the time is up, asking it every pollMs.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000, int pollMs = 5)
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
    poll.start(pollMs);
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

// A loopback connection; sendBufferBytes above 0 caps the send buffer first,
// a source (a loopback address such as 127.0.0.2) is the address it comes from.
// Without wait, the connection is only begun: the socket does not block, and
// is writable once the handshake is done.
inline int connectTo(quint16 port, int sendBufferBytes = 0, const char* source = nullptr, bool wait = true)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (sendBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (source) {
        ::inet_aton(source, &address.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
    }
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && (wait || errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Connects as another copy does, giving up after timeoutMs (a copy's 5 s);
// the socket then blocks as connectTo's does. -1 when it did not connect.
inline int connectWithin(quint16 port, int timeoutMs, int sendBufferBytes = 0, const char* source = nullptr)
{
    const int fd = connectTo(port, sendBufferBytes, source, false);
    if (fd < 0)
        return -1;
    pollfd polled { fd, POLLOUT, 0 };
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&polled, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0
        || error != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A loopback source's name as the tests see it: 127.0.0.1's from the hosts
// file, none for any other, so that no test asks a name server of them.
inline QByteArray loopbackNameOf(const QByteArray& address)
{
    return address == "127.0.0.1" ? reverseLookupOf(address) : QByteArray();
}

// This process's own end of a loopback connection whose other end is fd:
// the receiver's socket once its listener has accepted it; -1 before.
inline int acceptedEndOf(int fd)
{
    sockaddr_in near {};
    sockaddr_in far {};
    socklen_t nearLength = sizeof near;
    socklen_t farLength = sizeof far;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &nearLength) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &farLength) != 0)
        return -1;
    DIR* folder = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = folder ? ::readdir(folder) : nullptr) {
        const int other = std::atoi(entry->d_name);
        sockaddr_in otherNear {};
        sockaddr_in otherFar {};
        socklen_t otherNearLength = sizeof otherNear;
        socklen_t otherFarLength = sizeof otherFar;
        if (other == fd || entry->d_name[0] < '0' || entry->d_name[0] > '9'
            || ::getsockname(other, reinterpret_cast<sockaddr*>(&otherNear), &otherNearLength) != 0
            || otherNear.sin_family != AF_INET
            || ::getpeername(other, reinterpret_cast<sockaddr*>(&otherFar), &otherFarLength) != 0)
            continue;
        if (otherNear.sin_port == far.sin_port && otherNear.sin_addr.s_addr == far.sin_addr.s_addr
            && otherFar.sin_port == near.sin_port && otherFar.sin_addr.s_addr == near.sin_addr.s_addr) {
            found = other;
            break;
        }
    }
    if (folder)
        ::closedir(folder);
    return found;
}

// Whether this process's listener has accepted the connection and read
// every byte written to it so far: what the test sees of a message being read.
inline bool readInFull(int fd)
{
    int queued = -1;
    const int end = acceptedEndOf(fd);
    return end >= 0 && ::ioctl(end, FIONREAD, &queued) == 0 && queued == 0;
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

// Whether the peer's kernel acknowledged every byte written, and the end
// when it was sent, within the time: what a sender can know was delivered.
// (The count of bytes not acknowledged stays as it was once the connection
// is closed or reset.)
inline bool acknowledgedWithin(int fd, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int queued = -1;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        tcp_info info {};
        socklen_t length = sizeof info;
        if (timer.elapsed() >= timeoutMs || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
            || info.tcpi_state == TCP_CLOSE)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
// A port free on every address: bound to all of them without SO_REUSEADDR,
// so that the kernel passes over a port that a closed connection from any
// address still holds, which would keep a listener on all of them off it.
inline quint16 freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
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

// A number field of /proc/self/status ("VmRSS", "Threads"), or -1.
inline qint64 selfStatus(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    const size_t length = std::strlen(field);
    long long value = -1;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%lld", &value);
            break;
        }
    }
    if (status)
        std::fclose(status);
    return value;
}

inline qint64 rssKiB() { return selfStatus("VmRSS"); }
inline qint64 threadCount() { return selfStatus("Threads"); }

// Senders that send tagged messages of many lines as fast as the receiver
// takes them, each on its own thread, until stopped. A message counts as
// finished once every byte was written and the connection closed.
class FloodSenders {
public:
    FloodSenders(quint16 port, int senders, int linesPerMessage, int lineBytes)
        : m_lines(linesPerMessage)
        , m_lineBytes(lineBytes)
        , m_finished(senders)
    {
        for (int s = 0; s < senders; ++s)
            m_threads.emplace_back([this, port, s] { run(port, s); });
    }
    ~FloodSenders() { stop(); }

    // Ends every sender; one held in the middle of a message gives it up.
    void stop()
    {
        m_stop = true;
        for (auto& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

    // Every message that was finished, by its tag; after stop.
    QStringList finished() const
    {
        QStringList tags;
        for (size_t s = 0; s < m_finished.size(); ++s) {
            for (int i = 0; i < m_finished[s]; ++i)
                tags.append(tag(int(s), i));
        }
        return tags;
    }

    QByteArray line(const QString& tag, int index) const
    {
        QByteArray text = tag.toLatin1() + " line " + QByteArray::number(index) + ' ';
        return text.leftJustified(m_lineBytes, 'x');
    }

    // Finished messages that are not in the transcript exactly once, whole,
    // under a header line.
    int missing(const QStringList& transcript) const
    {
        QHash<QString, QList<int>> starts;
        for (int i = 1; i < transcript.size(); ++i) {
            if (transcript[i].section(QLatin1Char(' '), 1, 2) == QLatin1String("line 0"))
                starts[transcript[i].section(QLatin1Char(' '), 0, 0)].append(i);
        }
        int missing = 0;
        for (const QString& tag : finished()) {
            const QList<int> at = starts.value(tag);
            bool whole = at.size() == 1 && at[0] + m_lines <= transcript.size() && transcript[at[0] - 1].endsWith(": ");
            for (int k = 0; whole && k < m_lines; ++k)
                whole = transcript[at[0] + k] == QLatin1String(line(tag, k));
            whole = whole && (at[0] + m_lines == transcript.size() || transcript[at[0] + m_lines].endsWith(": "));
            missing += !whole;
        }
        return missing;
    }

private:
    static QString tag(int sender, int index) { return QStringLiteral("s%1-%2").arg(sender).arg(index); }

    void run(quint16 port, int sender)
    {
        for (int i = 0; !m_stop; ++i) {
            QByteArray message;
            for (int k = 0; k < m_lines; ++k)
                message += line(tag(sender, i), k) + "\r\n";
            // A sender of its own machine: on loopback the send buffer would
            // otherwise grow to hold whole messages, whose bytes a remote
            // sender keeps at its end, and then no write would block.
            // Held back at the door, a copy gives up after 5 s.
            const int fd = connectWithin(port, 5000, 64 * 1024);
            if (fd < 0)
                continue;
            // Short waits, so that a sender held back by the receiver still sees stop.
            timeval wait { 0, 100 * 1000 };
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            qsizetype done = 0;
            while (done < message.size() && !m_stop) {
                ssize_t n = ::send(fd, message.constData() + done, size_t(message.size() - done), MSG_NOSIGNAL);
                if (n > 0)
                    done += n;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
            }
            ::close(fd);
            if (done < message.size())
                return;
            ++m_finished[size_t(sender)];
        }
    }

    const int m_lines;
    const int m_lineBytes;
    std::atomic<bool> m_stop { false };
    std::vector<int> m_finished;
    std::vector<std::thread> m_threads;
};

// A raw receiver: accepts on 127.0.0.1, reads each connection to its end and
// keeps the bytes, one entry per connection.
class RawListener {
public:
    // A receive buffer of some bytes stands for a peer whose system takes
    // little before its program reads.
    explicit RawListener(bool read = true, int receiveBufferBytes = 0)
        : m_read(read)
    {
        m_fd = listenOn(0);
        if (receiveBufferBytes > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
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

// The parlino.net category's lines of some kinds, from any thread, while it
// lives; its info lines are shown meanwhile.
class NetLog {
public:
    explicit NetLog(QList<QtMsgType> kinds = { QtInfoMsg, QtWarningMsg, QtCriticalMsg })
    {
        {
            std::lock_guard lock(s_mutex);
            s_kinds = kinds;
            s_lines.clear();
        }
        QLoggingCategory::setFilterRules(QStringLiteral("parlino.net.info=true"));
        s_previous = qInstallMessageHandler(&NetLog::take);
    }
    ~NetLog()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
        std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    NetLog(const NetLog&) = delete;
    NetLog& operator=(const NetLog&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }
    // Those that name the peer.
    QStringList about(const QString& peer) const { return lines().filter(peer + QLatin1Char(' ')); }

private:
    static void take(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (qstrcmp(context.category, "parlino.net") != 0)
            return;
        std::lock_guard lock(s_mutex);
        if (s_kinds.contains(type))
            s_lines.append(text);
    }
    static inline std::mutex s_mutex;
    static inline QList<QtMsgType> s_kinds;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

}
