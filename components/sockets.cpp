/*
 * Turns host and port texts into socket addresses and carries separator-ended text over
 * blocking-style IPv4 TCP, in both directions. An outgoing connection is resolved, connected and
 * written to within time limits. On the listening side one accept thread puts accepted sockets in
 * a queue, and up to MaxWorkers detached workers take them and run the handler, which reads
 * through a buffered client object. The accept thread, the workers and the closing code share one
 * pool, whose mutex guards the queue and the counts. Workers hold the pool by shared pointer, so a
 * closed listener's pool stays in existence until its last worker has left.
 */
#include "sockets.h"

#include "codepage.h"
#include "errors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int ReadChunkBytes = 64 * 1024;
// Workers look names up, which takes more stack than a delivery thread.
constexpr size_t WorkerStackBytes = 256 * 1024;
// Spent waiting on the wake pipe, so closing the listener cuts it short.
constexpr int AcceptRetryMs = 100;

// A negative descriptor means there is none, so callers may pass a member that was never opened.
void closeDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// Changes O_NONBLOCK alone: the other status flags are read first and written back as they were.
bool setNonBlocking(int descriptor, bool on)
{
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(descriptor, F_SETFL, flags) == 0;
}

// Waits for the events or the time limit; false on time-out or failure.
bool waitFor(int descriptor, short events, int timeoutMs)
{
    pollfd entry { descriptor, events, 0 };
    for (;;) {
        // An error or hang-up on the descriptor also counts as ready, so true does not mean
        // success: the caller learns the outcome from its next call on the socket. After a signal
        // the full time limit starts again.
        int ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

[[noreturn]] void throwNotAnInteger(const QByteArray& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(CodePage::fromAnsi(text)));
}

// Gives -1 for anything but a hexadecimal digit, which is what ends the digit loop in integerOf.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads leading spaces, an optional sign, then decimal digits or hexadecimal ones after $, x or
// 0x. Anything left over, trailing spaces included, throws EConvertError, as does a text without
// digits.
qint32 integerOf(const QByteArray& text)
{
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end && *p == ' ')
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // A 0 counts as a prefix only with an x behind it, so a plain "0" or "080" goes on to the
    // decimal branch.
    if (p < end && (*p == '$' || *p == 'x' || *p == 'X' || (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')))) {
        p += *p == '0' ? 2 : 1;
        quint32 value = 0;
        int digits = 0;
        for (; p < end && hexDigit(*p) >= 0; ++p, ++digits)
            value = value << 4 | quint32(hexDigit(*p));
        // Eight digits fill the 32 bits exactly, so the shifts above lose nothing in a value that
        // is accepted.
        if (digits == 0 || digits > 8 || p != end)
            throwNotAnInteger(text);
        // Hexadecimal wraps into the signed range instead of failing: $FFFFFFFF gives -1, and so
        // does -$1.
        return qint32(negative ? 0u - value : value);
    }
    qint64 value = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
        value = value * 10 + (*p - '0');
        // Checked at each digit, so the 64-bit sum cannot overflow however long the text is.
        // 2147483648 itself must pass here, because with a minus sign it is the lowest valid
        // value.
        if (value > qint64(1) << 31)
            throwNotAnInteger(text);
    }
    if (digits == 0 || p != end)
        throwNotAnInteger(text);
    value = negative ? -value : value;
    // Only an unsigned or positive 2147483648 is still out of range at this point.
    if (value > std::numeric_limits<qint32>::max())
        throwNotAnInteger(text);
    return qint32(value);
}

QByteArray dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}

namespace Sockets {
// Without this, writing to a pipe or socket whose other end is gone would end the process.
// Ignored, the signal becomes an ordinary EPIPE error from the call.
void startup() { std::signal(SIGPIPE, SIG_IGN); }
}

// Tries the text as a service name first and as an integer second, so a text that is neither
// throws EConvertError.
quint16 PortNumberOf(const QByteArray& portText)
{
    if (portText.isEmpty())
        return 0;
    // The C lookup would stop at an embedded zero byte and match only the part before it. Such a
    // text goes straight to integerOf, which rejects it.
    if (!portText.contains('\0')) {
        servent entry {};
        servent* found = nullptr;
        char buffer[4096];
        if (::getservbyname_r(portText.constData(), nullptr, &entry, buffer, sizeof buffer, &found) == 0 && found)
            return ntohs(quint16(found->s_port));
    }
    // Only the low 16 bits count: 70000 becomes 4464, and -1 becomes 65535.
    return quint16(quint32(integerOf(portText)) & 0xFFFF);
}

// Gives a dotted IPv4 address, or an empty result when the text names none. Looking up a name
// blocks the calling thread until the resolver answers.
QByteArray HostAddressOf(const QByteArray& hostText)
{
    if (hostText.isEmpty())
        return "0.0.0.0";
    if (hostText.contains('\0'))
        return {};
    if (hostText.at(0) >= '0' && hostText.at(0) <= '9')
        return ::inet_addr(hostText.constData()) == INADDR_NONE ? QByteArray() : hostText;
    // Restricted to IPv4, which is what makes the cast to sockaddr_in below valid. The first
    // answer is taken.
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(hostText.constData(), nullptr, &hints, &answer) != 0 || !answer)
        return {};
    QByteArray result = dotted(reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr);
    ::freeaddrinfo(answer);
    return result;
}

QByteArray HostNameOf(const QByteArray& dottedAddress)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (dottedAddress.contains('\0') || ::inet_aton(dottedAddress.constData(), &address.sin_addr) == 0)
        return {};
    // NI_NAMEREQD makes an address without a name fail, where the call would otherwise hand the
    // digits back as if they were its name.
    char name[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
            NI_NAMEREQD)
        != 0)
        return {};
    return name;
}

// --- TCustomIpClient ---

TCustomIpClient::TCustomIpClient(int descriptor, QByteArray remoteHost, QByteArray remotePort)
    : m_descriptor(descriptor)
    , m_remoteHost(std::move(remoteHost))
    , m_remotePort(std::move(remotePort))
    , m_readChunkBytes(ReadChunkBytes)
{
}

// The client owns its descriptor: whoever constructed it must not close it as well.
TCustomIpClient::~TCustomIpClient() { closeDescriptor(m_descriptor); }

// Appends one read's worth of bytes to the buffer. False covers the end of the stream, an error,
// silence beyond the idle limit and a used-up byte limit alike; ReceiveLine treats them all as the
// end.
bool TCustomIpClient::fill()
{
    if (m_descriptor < 0)
        return false;
    qint64 room = m_readChunkBytes;
    if (m_byteLimit > 0) {
        // The limit counts all bytes received over the connection, not one line. With 1048576
        // allowed and 65536 a read, sixteen full reads use it up and the next call returns false
        // without touching the socket.
        room = std::min(room, m_byteLimit - m_bytesRead);
        if (room <= 0)
            return false;
    }
    for (;;) {
        // The time limit applies to the wait for the next bytes, not to the message as a whole.
        // Zero or less means recv itself blocks without a limit.
        if (m_idleTimeoutMs > 0 && !waitFor(m_descriptor, POLLIN, m_idleTimeoutMs))
            return false;
        const qsizetype oldSize = m_buffer.size();
        m_buffer.resize(oldSize + room);
        ssize_t received = ::recv(m_descriptor, m_buffer.data() + oldSize, size_t(room), 0);
        // Cuts off the part of the buffer that recv did not fill. After an error or the end of the
        // stream this restores the old size, so no stray bytes get into a line.
        m_buffer.resize(oldSize + std::max<ssize_t>(received, 0));
        if (received > 0) {
            m_bytesRead += received;
            return true;
        }
        if (received == 0 || errno != EINTR)
            return false;
    }
}

// Returns the text up to the separator and keeps what follows it for the next call. When the input
// ends first, the remainder comes back without a separator, and later calls return an empty line;
// an unfinished last line therefore looks like a finished one.
QByteArray TCustomIpClient::ReceiveLine(const QByteArray& separator)
{
    const QByteArray& pair = separator.isEmpty() ? QByteArray("\r\n") : separator;
    // Bytes before m_position were returned by earlier calls and are still in the buffer.
    qsizetype searchFrom = m_position;
    for (;;) {
        qsizetype found = m_buffer.indexOf(pair, searchFrom);
        if (found >= 0) {
            QByteArray line = m_buffer.mid(m_position, found - m_position);
            m_position = found + pair.size();
            if (m_position == m_buffer.size()) {
                m_buffer.clear();
                m_position = 0;
            }
            return line;
        }
        // The pair may straddle two reads: look again from its possible start.
        searchFrom = std::max(m_position, m_buffer.size() - pair.size() + 1);
        // Once the input has ended, the socket is not read again. Complete lines still in the
        // buffer were already found above, so they are returned before the remainder is.
        if (m_ended || !fill()) {
            m_ended = true;
            QByteArray rest = m_buffer.mid(m_position);
            m_buffer.clear();
            m_position = 0;
            return rest;
        }
        // Drops the returned bytes only when they are more than 64 KiB and more than half the
        // buffer. Fewer bytes are then moved than dropped, and many short lines do not cost a move
        // each.
        if (m_position > ReadChunkBytes && m_position > m_buffer.size() / 2) {
            m_buffer.remove(0, m_position);
            searchFrom -= m_position;
            m_position = 0;
        }
    }
}

// --- TTcpClient ---

TTcpClient::~TTcpClient() { Disconnect(); }

// On failure the socket stays open and is used again by the next attempt, until Disconnect closes
// it. The name lookup comes on top of the connection's own time limit, and a bad port text throws
// EConvertError.
bool TTcpClient::Connect()
{
    if (m_connected)
        return true;
    if (m_descriptor < 0) {
        m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_descriptor < 0)
            return false;
    }
    const QByteArray address = HostAddressOf(RemoteHost);
    const quint16 port = PortNumberOf(RemotePort);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address.isEmpty() ? INADDR_NONE : ::inet_addr(address.constData());
    // Linux would take 0.0.0.0 for this host; it names no peer.
    if (peer.sin_addr.s_addr == INADDR_NONE || peer.sin_addr.s_addr == INADDR_ANY)
        return false;
    // The platform gives up after about two minutes; a frozen window for that
    // long is worse than a failed send, so the attempt has a limit of its own.
    if (!setNonBlocking(m_descriptor, true))
        return false;
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        // An interrupted connect goes on in the background just as one in progress does, so both
        // are waited for.
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        if (!waitFor(m_descriptor, POLLOUT, ConnectTimeoutMs))
            return false;
        // A refused connection makes the socket ready too; SO_ERROR tells it from an established
        // one.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    m_connected = true;
    m_broken = false;
    return true;
}

// Returns the bytes written, separator included, or -1. Success means the system has taken the
// bytes, not that the peer has read them.
qint64 TTcpClient::SendLine(const QByteArray& text, const QByteArray& separator)
{
    if (!m_connected || m_broken)
        return -1;
    const QByteArray data = text + separator;
    qsizetype written = 0;
    while (written < data.size()) {
        // The socket is still non-blocking from Connect, so send may take only part of the data,
        // or none when its buffer is full. The loop goes on from the first byte not taken.
        ssize_t sent = ::send(m_descriptor, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (sent > 0) {
            written += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(m_descriptor, POLLOUT, WriteStallTimeoutMs))
            continue;
        // A peer that stopped reading or went away: later lines fail at once.
        m_broken = true;
        return -1;
    }
    return written;
}

void TTcpClient::Disconnect()
{
    if (m_descriptor < 0)
        return;
    // A linger time of zero makes the close below discard unsent bytes and reset the connection.
    if (m_connected && m_broken) {
        // Abort rather than leave a stalled peer to drain a half-sent message later.
        linger abort { 1, 0 };
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (m_connected) {
        ::shutdown(m_descriptor, SHUT_RDWR);
    }
    closeDescriptor(m_descriptor);
    m_descriptor = -1;
    m_connected = false;
    m_broken = false;
}

// --- TTcpServer ---

struct TTcpServer::Pool : std::enable_shared_from_this<Pool> {
    struct Job {
        int descriptor;
        QByteArray host;
        QByteArray port;
    };

    // Guards jobs, busy, workers, idle and stopping. The fields from listenDescriptor down are set
    // before the accept thread starts and are read without it.
    std::mutex mutex;
    // The accept thread, idle workers and the server's destructor wait on this one condition for
    // different things, hence notify_all: notify_one could wake a thread that has no use for the
    // change.
    std::condition_variable changed;
    std::deque<Job> jobs;
    // Descriptors now with a worker, so that the server's destructor can shut them down.
    std::set<int> busy;
    int workers = 0;
    int idle = 0;
    bool stopping = false;

    int listenDescriptor = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread acceptThread;

    TTcpServer* sender = nullptr;
    TSocketAcceptEvent onAccept;
    qint64 byteLimit = 0;
    int idleTimeoutMs = 0;

    // A worker that was notified but has not run yet still counts as idle, so queued jobs are set
    // against the idle count. With ten workers, two idle and two jobs queued, there is no room.
    bool hasRoom() const { return idle > int(jobs.size()) || workers < MaxWorkers; }

    void acceptLoop()
    {
        for (;;) {
            {
                // Room comes before accept: while all workers are taken, further connections stay
                // in the kernel's backlog instead of being held here unserved.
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
            // The wake pipe becomes readable only when the listener is closing.
            if (entries[1].revents || (entries[0].revents & (POLLNVAL | POLLERR)))
                return;
            sockaddr_in peer {};
            socklen_t length = sizeof peer;
            int descriptor = ::accept4(listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (descriptor < 0) {
                // Out of descriptors or memory: back off instead of spinning.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    waitFor(wakeRead, POLLIN, AcceptRetryMs);
                // Also reached when the connection vanished between poll and accept: the listening
                // socket is non-blocking, so accept4 returns at once instead of holding the thread
                // where the wake pipe cannot reach it.
                continue;
            }
            dispatch({ descriptor, dotted(peer.sin_addr), QByteArray::number(ntohs(peer.sin_port)) });
        }
    }

    void dispatch(Job job)
    {
        std::unique_lock lock(mutex);
        jobs.push_back(std::move(job));
        // The new job is already counted: one idle worker and one job need no new thread, one idle
        // worker and two jobs do.
        if (idle >= int(jobs.size())) {
            changed.notify_all();
            return;
        }
        if (!startWorker())
            changed.notify_all();
    }

    // Called with the mutex held. The new thread stops at that mutex in workerLoop, so it cannot
    // lower the worker count before it has been raised here.
    bool startWorker()
    {
        // The thread gets a shared pointer of its own, on the heap because pthread_create passes a
        // bare pointer. It keeps the pool in existence after the listener has let go of it.
        auto* self = new std::shared_ptr<Pool>(shared_from_this());
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, WorkerStackBytes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        int result = pthread_create(&thread, &attributes, &Pool::workerEntry, self);
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            delete self;
            return false;
        }
        ++workers;
        return true;
    }

    static void* workerEntry(void* argument)
    {
        // Takes over the heap copy, so the pool is released only after workerLoop has returned and
        // unlocked its mutex.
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
            // The wait ends with an empty queue only when stopping, so jobs already queued are
            // still served before the worker leaves.
            if (jobs.empty())
                break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy.insert(job.descriptor);
            // The handler runs without the lock; otherwise one slow sender would block the accept
            // thread and the other workers.
            lock.unlock();
            serve(job);
            lock.lock();
            // Tells the accept thread that there may be room. The lock is held until the next
            // wait, by which time this worker counts as idle again.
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
        // Declared after client, so it is released before client closes the descriptor. The number
        // thus leaves busy before the system can give it to another connection.
        std::lock_guard lock(mutex);
        busy.erase(job.descriptor);
        ::shutdown(job.descriptor, SHUT_RDWR);
    }
};

TTcpServer::TTcpServer() = default;

TTcpServer::~TTcpServer()
{
    // Moves the current pool into m_retired, so the loop below covers it too.
    close();
    // The program is ending: cut the connections still being read so their
    // workers finish now, and wait a moment for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const auto& pool : m_retired) {
        // Under this lock no worker can take its descriptor out of busy and close it, so the
        // numbers shut down here still belong to the pool's own connections.
        std::unique_lock lock(pool->mutex);
        for (int descriptor : pool->busy)
            ::shutdown(descriptor, SHUT_RDWR);
        // The deadline was set once, so the pools share the one second between them.
        pool->changed.wait_until(lock, deadline, [&] { return pool->workers == 0; });
    }
}

void TTcpServer::SetLocalPort(const QByteArray& port)
{
    if (port == m_localPort)
        return;
    // The listener stays closed afterwards; SetActive opens it on the new port.
    close();
    m_localPort = port;
}

void TTcpServer::SetActive(bool active)
{
    // Active means that a socket exists, so a stalled listener counts as active: it must be set
    // inactive before another attempt to open it.
    if (active == Active())
        return;
    if (active)
        open();
    else
        close();
}

quint16 TTcpServer::BoundPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_descriptor < 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The early returns after the socket is created, and an exception from the port text, leave
// m_descriptor set and m_listening false. That is the stalled state, which close clears.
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

    // The accept thread waits in poll without a time limit; a byte in this pipe is how close gets
    // it out.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return;
    auto pool = std::make_shared<Pool>();
    pool->listenDescriptor = m_descriptor;
    pool->wakeRead = wake[0];
    pool->wakeWrite = wake[1];
    pool->sender = this;
    // A copy, like the two limits below: a change on the server takes effect at the next opening.
    pool->onAccept = OnAccept;
    pool->byteLimit = ByteLimit;
    pool->idleTimeoutMs = IdleTimeoutMs;
    try {
        // The bare pointer stays valid because close joins this thread before it gives up m_pool.
        pool->acceptThread = std::thread([raw = pool.get()] { raw->acceptLoop(); });
    } catch (const std::system_error&) {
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
            // The accept thread may be waiting for room or in poll. The flag and the notification
            // end the first wait, the byte in the pipe ends the second.
            std::lock_guard lock(m_pool->mutex);
            m_pool->stopping = true;
            m_pool->changed.notify_all();
        }
        char byte = 0;
        while (::write(m_pool->wakeWrite, &byte, 1) < 0 && errno == EINTR) {
        }
        // Joined before the descriptors are closed, so that the thread never polls a number that
        // has been given to something else.
        m_pool->acceptThread.join();
        closeDescriptor(m_pool->wakeRead);
        closeDescriptor(m_pool->wakeWrite);
        m_pool->wakeRead = m_pool->wakeWrite = -1;
        // Pools whose workers have all left are dropped here, so repeated reopening does not pile
        // them up.
        m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                            [](const std::shared_ptr<Pool>& pool) {
                                std::lock_guard lock(pool->mutex);
                                return pool->workers == 0;
                            }),
            m_retired.end());
        m_retired.push_back(std::move(m_pool));
    }
    // Outside the block above, since a stalled listener has a socket but no pool.
    closeDescriptor(m_descriptor);
    m_descriptor = -1;
    m_listening = false;
}
