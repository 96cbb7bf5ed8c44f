#pragma once

// Shared fixtures: raw loopback peers over rawpeer.h, and a wait that runs
// the application's own event loop (so that synchronised calls are delivered).

#include "addresses.h"
#include "rawpeer.h"
#include "thissystem.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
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

// Connects as another copy does, giving up after timeoutMs (a copy's 5 s);
// the socket then blocks as connectTo's does. -1 when it did not connect.
inline int connectWithin(quint16 port, int timeoutMs, int sendBufferBytes = 0, const char* source = nullptr)
{
    const int fd = connectTo(port, sendBufferBytes, source, false);
    if (fd < 0)
        return -1;
    if (!connectedWithin(fd, timeoutMs)) {
        closePeer(fd);
        return -1;
    }
    setBlocking(fd);
    return fd;
}

// A loopback source's name as the tests see it: 127.0.0.1's from the hosts
// file, none for any other, so that no test asks a name server of them.
inline QByteArray loopbackNameOf(const QByteArray& address)
{
    return address == "127.0.0.1" ? reverseLookupOf(address) : QByteArray();
}

// Whether this process's listener has accepted the connection and read
// every byte written to it so far: what the test sees of a message being read.
inline bool readInFull(int fd)
{
    const int end = acceptedEndOf(fd);
    return end >= 0 && bytesUnread(end) == 0;
}

inline bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = sendSome(fd, bytes.constData() + done, bytes.size() - done);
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
    shutdownSend(fd);
    closePeer(fd);
    return ok;
}

inline bool sendMessage(quint16 port, const QByteArray& bytes) { return sendChunks(port, { bytes }, 0); }

// A listener whose backlog is full, so that the kernel drops further SYNs and
// a connect to it is never answered.
class FullBacklog {
public:
    FullBacklog()
    {
        m_listener = listenOn(0, 0);
        for (int i = 0; i < 4; ++i)
            m_fillers.push_back(connectTo(port(), 0, nullptr, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~FullBacklog()
    {
        for (int fd : m_fillers)
            closePeer(fd);
        closePeer(m_listener);
    }
    quint16 port() const { return portOf(m_listener); }

private:
    int m_listener;
    std::vector<int> m_fillers;
};

// Built with ThreadSanitizer, whose allocator is not glibc's: it keeps what
// is freed, so what a test measures of the heap does not hold there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool threadSanitized = true;
#else
inline constexpr bool threadSanitized = false;
#endif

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
            setSendTimeout(fd, 100);
            qsizetype done = 0;
            while (done < message.size() && !m_stop) {
                const qint64 n = sendSome(fd, message.constData() + done, message.size() - done);
                if (n > 0)
                    done += n;
                else if (n < 0)
                    break;
            }
            closePeer(fd);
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
            setReceiveBuffer(m_fd, receiveBufferBytes);
        m_thread = std::thread([this] { run(); });
    }
    ~RawListener()
    {
        m_stop = true;
        shutdownBoth(m_fd);
        m_thread.join();
        closePeer(m_fd);
        for (int fd : m_held)
            closePeer(fd);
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
            const int fd = acceptWithin(m_fd, 100);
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
                const qint64 n = receiveSome(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                bytes.append(buffer, n);
            }
            closePeer(fd);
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
