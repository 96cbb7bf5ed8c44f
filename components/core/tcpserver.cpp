#include "tcpserver.h"

#include "addresses.h"
#include "connectionio.h"
#include "descriptorlimit.h"
#include "doorfilter.h"
#include "framing.h"
#include "hostnames.h"
#include "listensocket.h"
#include "logging.h"
#include "readiness.h"
#include "systemthread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {
// Workers wait for names and run the handler, which takes more stack than a
// delivery thread.
constexpr size_t WorkerStackBytes = 256 * 1024;
constexpr size_t ReaderStackBytes = 128 * 1024;
constexpr int AcceptRetryMs = 100;
// A thread the system refuses (out of threads or memory for a while) is tried
// again after this long; the reader's own start a few times over at most.
constexpr int WorkerRetryMs = 100;
constexpr int ReaderStartTries = 3;
constexpr int ReaderRetryMs = 20;
constexpr int ReadChunkBytes = 64 * 1024;
constexpr int IdleCheckMs = 250;
constexpr int EventsPerWait = 64;
// What is being read over all connections of one listener; past it the
// largest message being read is cut and shown as it stands.
constexpr qint64 ReadingByteLimit = 64 * 1024 * 1024;
// Messages read whole that wait for a worker; while that many wait, nothing
// more is read, so that TCP holds the senders back. (What waits in the
// kernel's queue is still taken in once, as the reader finds the window behind.)
constexpr size_t ReadyLimit = TTcpServer::MaxWorkers;
// While the window is behind, an address that holds most of the room has its
// new connections' SYNs dropped: it tries again on TCP's own timers instead of
// standing, thousands deep, in the kernel's accept queue, which a friend's
// connection would join at the back. (A shorter queue would do the same for
// everyone, but a handshake that completes into a full queue leaves a sender
// that believes it is connected.)
// How long the window must keep up before that is undone.
constexpr int CatchUpMs = 1000;
constexpr int BehindCheckMs = 100;
constexpr int WatchedPerAddress = 16;
// At the descriptor limit, connections quiet at least this long make room for
// new ones, the quietest first, a batch at a time: a crowd of silent
// connections would otherwise keep every other sender out until the idle
// limit. One quiet for less may just not have been read yet.
constexpr int MakeRoomQuietMs = 1000;
constexpr size_t MakeRoomBatch = 64;
using Clock = std::chrono::steady_clock;

void warnCannotListen(quint16 port, int error)
{
    qCWarning(lcNet, "Parlino cannot listen on port %u: %s", unsigned(port),
        ListenSocket::cannotListenText(error, port).constData());
}

// Connections being read at once.
size_t connectionLimit()
{
    static const size_t limit = raiseDescriptorLimit();
    return limit;
}
}

// One reader thread accepts connections and reads them all as their bytes
// arrive (epoll), so that a slow or silent peer holds no worker. A message read
// whole, cut by the byte limit or ended by the idle limit goes to one of up to
// MaxWorkers workers, which runs the handler on what was read.
struct TTcpServer::Pool : std::enable_shared_from_this<Pool> {
    struct Reading {
        int descriptor = -1;
        QByteArray host;
        QByteArray port;
        TFraming message;
        Clock::time_point lastByte;
        TDeliveryRoom::Place place;
        // Accepted and not yet watched: its address has its share watched.
        bool parked = false;
    };
    // One address's connections. While the window is behind, at most a share
    // of each address's are watched at once, the rest wait accepted, oldest
    // first, so that the kernel's readiness list never has a crowd's
    // connections thousands deep before another's; so long as any wait, later
    // ones wait behind them. Once it has caught up, they are let in a batch
    // at a time.
    struct Address {
        int watched = 0;
        std::deque<int> parked;
    };

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable readerState;
    std::condition_variable workerEnded;
    std::deque<Reading> ready;
    // Messages with a worker, by their sender's address.
    std::map<QByteArray, int> serving;
    int workers = 0;
    int idleWorkers = 0;
    bool readerRunning = false;
    bool readerPaused = false;
    // The listener closes: accept no more; with serveBacklog, take what waits first.
    bool stopping = false;
    bool serveBacklog = true;
    bool listenReleased = false;
    // The program ends: what is being read or waits is dropped.
    bool ending = false;

    int listenDescriptor = -1;
    TReadiness readiness;
    TTcpServer* sender = nullptr;
    std::shared_ptr<TDeliveryRoom> room;
    TSocketAcceptEvent onAccept;
    qint64 byteLimit = 0;
    int idleTimeoutMs = 0;

    // A worker the system refused is tried again from then, on the reader.
    std::optional<Clock::time_point> workerRetryAt;
    // Said once until a worker starts again.
    bool workerRefused = false;
    // The reader's, which writes them under the lock; the listener's behind()
    // and heldBack() read them under it.
    bool behind = false;
    QByteArray heldBack;

    // The reader's own.
    std::map<int, Reading> readings;
    std::map<QByteArray, Address> addresses;
    std::vector<int> failedWatches;
    size_t parkedCount = 0;
    qint64 readingBytes = 0;
    // Bytes are read here first, so that a connection holds only what it sent.
    std::unique_ptr<char[]> chunk { new char[ReadChunkBytes] };
    bool listenWatched = false;
    Clock::time_point acceptRetryAt {};
    Clock::time_point lastBehind {};

    // 0, or the error number.
    int start()
    {
        if (const int error = readiness.open())
            return error;
        if (const int error = ListenSocket::setNonBlocking(listenDescriptor))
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
        std::lock_guard lock(mutex);
        readerRunning = true;
        return 0;
    }

    // Under the lock.
    void wakeReader()
    {
        readiness.wake();
        readerState.notify_all();
    }

    static void* readerEntry(void* argument)
    {
        std::unique_ptr<std::shared_ptr<Pool>> self(static_cast<std::shared_ptr<Pool>*>(argument));
        (*self)->readerLoop();
        return nullptr;
    }

    void readerLoop()
    {
        auto nextIdleCheck = Clock::now();
        for (;;) {
            std::optional<Clock::time_point> retryAt;
            {
                std::unique_lock lock(mutex);
                if (ending)
                    break;
                if (stopping && !listenReleased) {
                    // Closing the listening socket would reset what waits in
                    // its backlog, which a sender may have written whole. The
                    // door is shut first, so that no handshake completes into
                    // the queue between its last accept and the close.
                    if (serveBacklog) {
                        shutTheDoor();
                        acceptWaiting(size_t(-1));
                    }
                    watchListen(false);
                    // No more come: whatever waits is read at once.
                    for (auto& entry : readings) {
                        if (entry.second.parked)
                            startWatching(entry.second);
                    }
                    for (auto& entry : addresses)
                        entry.second.parked.clear();
                    parkedCount = 0;
                    listenReleased = true;
                    readerState.notify_all();
                }
                retryWorker();
                // Messages that wait for a worker the system refused keep the
                // reader, which tries again.
                if (listenReleased && readings.empty() && !(workerRetryAt && !ready.empty()))
                    break;
                if (ready.size() >= ReadyLimit) {
                    pause(lock);
                    continue;
                }
                retryAt = workerRetryAt;
            }
            const auto now = Clock::now();
            if (behind && now - lastBehind >= std::chrono::milliseconds(CatchUpMs)) {
                std::lock_guard lock(mutex);
                catchUp();
            }
            watchListen(!listenReleased && now >= acceptRetryAt);
            int timeoutMs = idleTimeoutMs > 0 ? IdleCheckMs : -1;
            if (!listenWatched && !listenReleased)
                timeoutMs = AcceptRetryMs;
            if (retryAt) {
                const auto untilRetry = std::chrono::duration_cast<std::chrono::milliseconds>(*retryAt - now).count();
                const int retryMs = int(std::clamp<qint64>(untilRetry + 1, 0, WorkerRetryMs));
                timeoutMs = timeoutMs < 0 ? retryMs : std::min(timeoutMs, retryMs);
            }
            int readyDescriptors[EventsPerWait];
            const int count = readiness.wait(readyDescriptors, EventsPerWait, timeoutMs);
            for (int i = 0; i < count; ++i) {
                const int descriptor = readyDescriptors[i];
                if (descriptor == listenDescriptor) {
                    std::lock_guard lock(mutex);
                    if (!stopping)
                        acceptWaiting(EventsPerWait);
                } else {
                    readFrom(descriptor);
                }
            }
            if (!behind)
                watchParked(EventsPerWait);
            handFailedWatches();
            if (idleTimeoutMs > 0 && Clock::now() >= nextIdleCheck) {
                cutIdle();
                nextIdleCheck = Clock::now() + std::chrono::milliseconds(IdleCheckMs);
            }
        }
        for (auto& entry : readings)
            ListenSocket::close(entry.first);
        readings.clear();
        addresses.clear();
        parkedCount = 0;
        std::lock_guard lock(mutex);
        readerRunning = false;
        readerState.notify_all();
        work.notify_all();
        workerEnded.notify_all();
    }

    // While as many messages wait for a worker as there are workers. Looks
    // now and then whether the window is behind, not merely the workers slow
    // to start: a message waits for room then. One that waits for its turn
    // behind its sender's earlier ones does not count: a single busy sender
    // has that all the time.
    void pause(std::unique_lock<std::mutex>& lock)
    {
        const auto resumed = [this] { return ending || (stopping && !listenReleased) || ready.size() < ReadyLimit; };
        readerPaused = true;
        const auto pausedAt = Clock::now();
        for (bool done = false; !done;) {
            retryWorker();
            const bool waitingForRoom = room->full();
            if (waitingForRoom)
                fallBehind();
            done = readerState.wait_for(lock, std::chrono::milliseconds(BehindCheckMs), resumed);
            if (waitingForRoom)
                lastBehind = Clock::now();
        }
        readerPaused = false;
        // The pause was ours, not the peers' silence: it does not count as
        // quiet, and what was quiet before stays so.
        const auto now = Clock::now();
        const auto paused = now - pausedAt;
        for (auto& entry : readings)
            entry.second.lastByte = std::min(now, entry.second.lastByte + paused);
    }

    // Under the lock.
    void fallBehind()
    {
        const bool first = !behind;
        behind = true;
        holdBack(room->crowding());
        // What already waits in the kernel's queue would keep a new connection
        // behind it: take it in first, each address's beyond its share to wait.
        if (first && !listenReleased)
            acceptWaiting(size_t(-1));
    }

    // Under the lock.
    void catchUp()
    {
        behind = false;
        holdBack({});
    }

    // Drops the SYNs that come from the address (none when empty), with a
    // socket filter on the listening socket: the kernel runs it on every
    // packet for the listener before the handshake, and a connection accepted
    // meanwhile keeps it, where it meets no SYN.
    void holdBack(const QByteArray& address)
    {
        if (address == heldBack || listenReleased)
            return;
        if (address.isEmpty() || !DoorFilter::holdBack(listenDescriptor, address)) {
            if (heldBack.isEmpty() || DoorFilter::open(listenDescriptor))
                heldBack.clear();
            return;
        }
        heldBack = address;
        qCDebug(lcNet) << "holding back new connections from" << address;
    }

    // A connection already accepted by the kernel keeps the filter it had.
    void shutTheDoor() { DoorFilter::shut(listenDescriptor); }

    void watchListen(bool on)
    {
        if (on == listenWatched)
            return;
        if (on)
            readiness.watch(listenDescriptor);
        else
            readiness.unwatch(listenDescriptor);
        listenWatched = on;
    }

    // Under the lock, on the reader.
    void acceptWaiting(size_t most)
    {
        for (size_t taken = 0; taken < most; ++taken) {
            if (readings.size() >= connectionLimit() && !makeRoom()) {
                // Every connection is busy: look again shortly.
                watchListen(false);
                acceptRetryAt = Clock::now() + std::chrono::milliseconds(AcceptRetryMs);
                return;
            }
            ListenSocket::TAccepted accepted = ListenSocket::accept(listenDescriptor);
            using Outcome = ListenSocket::TAccepted::Outcome;
            if (accepted.outcome == Outcome::Again)
                continue;
            if (accepted.outcome != Outcome::Accepted) {
                if (accepted.outcome == Outcome::Exhausted) {
                    watchListen(false);
                    acceptRetryAt = Clock::now() + std::chrono::milliseconds(AcceptRetryMs);
                }
                return;
            }
            const int descriptor = accepted.descriptor;
            Reading reading { descriptor, std::move(accepted.host), std::move(accepted.port), TFraming(byteLimit),
                Clock::now(), {} };
            // Looked up while the message is read.
            THostNameCache::program().prefetch(reading.host);
            Address& address = addresses[reading.host];
            Reading& added = readings.emplace(descriptor, std::move(reading)).first->second;
            if (address.parked.empty() && (!behind || address.watched < WatchedPerAddress)) {
                startWatching(added);
            } else {
                added.parked = true;
                address.parked.push_back(descriptor);
                ++parkedCount;
            }
        }
    }

    // A connection whose watch fails is handed on as it stands, empty.
    void startWatching(Reading& reading)
    {
        reading.parked = false;
        reading.lastByte = Clock::now();
        ++addresses[reading.host].watched;
        if (!readiness.watch(reading.descriptor))
            failedWatches.push_back(reading.descriptor);
    }

    // Up to most waiting connections, the oldest of each address in turn.
    void watchParked(size_t most)
    {
        for (size_t taken = 0; taken < most && parkedCount > 0;) {
            for (auto it = addresses.begin(); it != addresses.end() && taken < most;) {
                auto next = std::next(it);
                if (!it->second.parked.empty()) {
                    watchOldestOf(it->second);
                    ++taken;
                }
                it = next;
            }
        }
    }

    // Its oldest waiting connection; one handed on meanwhile has left only its number.
    void watchOldestOf(Address& address)
    {
        const int descriptor = address.parked.front();
        address.parked.pop_front();
        --parkedCount;
        const auto reading = readings.find(descriptor);
        if (reading != readings.end() && reading->second.parked)
            startWatching(reading->second);
    }

    void handFailedWatches()
    {
        while (!failedWatches.empty()) {
            const auto found = readings.find(failedWatches.back());
            failedWatches.pop_back();
            if (found != readings.end())
                hand(found);
        }
    }

    // After a watched connection of the address has gone.
    void watchNextOf(const QByteArray& host)
    {
        const auto found = addresses.find(host);
        if (found == addresses.end())
            return;
        Address& address = found->second;
        while (address.watched < WatchedPerAddress && !address.parked.empty())
            watchOldestOf(address);
        if (address.watched == 0 && address.parked.empty())
            addresses.erase(found);
    }

    void readFrom(int descriptor)
    {
        auto found = readings.find(descriptor);
        if (found == readings.end())
            return;
        Reading& reading = found->second;
        const qint64 room = reading.message.room(ReadChunkBytes);
        const qint64 received = room > 0 ? ConnectionIo::receive(descriptor, chunk.get(), room) : 0;
        if (received == ConnectionIo::WouldBlock)
            return;
        if (received <= 0) {
            hand(found);
            return;
        }
        const qsizetype before = reading.message.size();
        const TFraming::State state = reading.message.take(chunk.get(), received);
        readingBytes += reading.message.size() - before;
        reading.lastByte = Clock::now();
        if (state != TFraming::State::Reading) {
            if (state == TFraming::State::Cut)
                qCInfo(lcNet).noquote() << "cut" << reading.host + ':' + reading.port << "at" << byteLimit
                                        << "bytes, the limit of a message";
            hand(found);
            return;
        }
        if (readingBytes > ReadingByteLimit) {
            const auto largest = std::max_element(readings.begin(), readings.end(),
                [](const auto& a, const auto& b) { return a.second.message.size() < b.second.message.size(); });
            qCInfo(lcNet).noquote() << "cut" << largest->second.host + ':' + largest->second.port << "at"
                                    << largest->second.message.size() << "bytes: more than" << ReadingByteLimit
                                    << "bytes were being read at once";
            hand(largest);
        }
    }

    void cutIdle()
    {
        const auto limit = Clock::now() - std::chrono::milliseconds(idleTimeoutMs);
        for (auto it = readings.begin(); it != readings.end();) {
            auto next = std::next(it);
            if (!it->second.parked && it->second.lastByte <= limit && !bytesWaiting(it->first)) {
                qCInfo(lcNet).noquote() << "cut" << it->second.host + ':' + it->second.port << "after" << idleTimeoutMs
                                        << "ms without a byte";
                hand(it);
            }
            it = next;
        }
    }

    // The message is read: a worker runs the handler on it.
    void hand(std::map<int, Reading>::iterator found)
    {
        Reading reading = stopReading(found);
        std::lock_guard lock(mutex);
        handRead(std::move(reading));
    }

    // Under the lock: the connections quiet the longest are handed on as
    // they stand, as the idle limit would later; false if none has been quiet
    // long enough.
    bool makeRoom()
    {
        const auto quietSince = Clock::now() - std::chrono::milliseconds(MakeRoomQuietMs);
        std::vector<std::map<int, Reading>::iterator> quiet;
        for (auto it = readings.begin(); it != readings.end(); ++it) {
            if (!it->second.parked && it->second.lastByte <= quietSince)
                quiet.push_back(it);
        }
        std::sort(quiet.begin(), quiet.end(),
            [](const auto& a, const auto& b) { return a->second.lastByte < b->second.lastByte; });
        size_t handed = 0;
        for (auto it = quiet.begin(); it != quiet.end() && handed < MakeRoomBatch; ++it) {
            if (bytesWaiting((*it)->first))
                continue;
            handRead(stopReading(*it));
            ++handed;
        }
        if (handed > 0)
            qCInfo(lcNet) << "at the limit of" << connectionLimit() << "connections: cut" << handed
                          << "quiet ones, the quietest first";
        return handed > 0;
    }

    // Bytes that wait unread are the reader's to take, not the peer's silence:
    // they came while the reader did not run (a stopped or starved process).
    static bool bytesWaiting(int descriptor) { return ConnectionIo::bytesWaiting(descriptor); }

    // The reader's part of handing a connection on.
    Reading stopReading(std::map<int, Reading>::iterator found)
    {
        readiness.unwatch(found->first);
        readingBytes -= found->second.message.size();
        Reading reading = std::move(found->second);
        readings.erase(found);
        if (!reading.parked) {
            --addresses[reading.host].watched;
            watchNextOf(reading.host);
        }
        return reading;
    }

    // Under the lock.
    void handRead(Reading reading)
    {
        ready.push_back(std::move(reading));
        startWorkerIfNeeded();
        if (idleWorkers > 0)
            work.notify_one();
    }

    // Under the lock. A worker woken but not yet running still counts as
    // idle: start one more whenever more messages wait than idle workers
    // could take.
    void startWorkerIfNeeded()
    {
        if (size_t(idleWorkers) < ready.size() && workers < MaxWorkers)
            startWorker();
    }

    // Under the lock, on the reader: once the wait after a refused worker is
    // over. Without it, a refusal while no worker ran left the messages with
    // none, and the reader paused behind them for good.
    void retryWorker()
    {
        if (!workerRetryAt || Clock::now() < *workerRetryAt)
            return;
        workerRetryAt.reset();
        startWorkerIfNeeded();
    }

    // Under the lock.
    bool startWorker()
    {
        auto* self = new std::shared_ptr<Pool>(shared_from_this());
        // The system's error number is the result: a thread sets no errno.
        if (const int error = startSystemThread(nullptr, WorkerStackBytes, true, &Pool::workerEntry, self)) {
            delete self;
            if (!workerRefused)
                qCWarning(lcNet, "the system refuses a worker thread (%s): trying again every %d ms",
                    ListenSocket::errorText(error).constData(), WorkerRetryMs);
            workerRefused = true;
            workerRetryAt = Clock::now() + std::chrono::milliseconds(WorkerRetryMs);
            return false;
        }
        workerRefused = false;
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
            if (ending)
                dropReady();
            if (!ready.empty()) {
                Reading next = takeReady();
                const QByteArray host = next.host;
                // In the order the messages were read. Lined up here, not as
                // they are read, so that the first of a sender's line is always
                // with a worker, never waiting for one behind its followers.
                next.place = room->lineUp(next.host);
                if (readerPaused)
                    readerState.notify_all();
                lock.unlock();
                serve(next);
                lock.lock();
                if (--serving[host] == 0)
                    serving.erase(host);
                continue;
            }
            if (ending || !readerRunning)
                break;
            ++idleWorkers;
            work.wait(lock);
            --idleWorkers;
        }
        --workers;
        workerEnded.notify_all();
    }

    // Under the lock. The oldest message of the address that has the fewest
    // with workers, so that a crowd from one address holding every worker
    // does not keep another's message waiting behind its own.
    Reading takeReady()
    {
        auto chosen = ready.begin();
        int fewest = std::numeric_limits<int>::max();
        for (auto it = ready.begin(); it != ready.end() && fewest > 0; ++it) {
            const auto found = serving.find(it->host);
            const int count = found == serving.end() ? 0 : found->second;
            if (count < fewest) {
                fewest = count;
                chosen = it;
            }
        }
        Reading next = std::move(*chosen);
        ready.erase(chosen);
        ++serving[next.host];
        return next;
    }

    // Under the lock.
    void dropReady()
    {
        for (const auto& waiting : ready)
            ListenSocket::close(waiting.descriptor);
        ready.clear();
    }

    void serve(Reading& reading)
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
        std::unique_lock lock(pool->mutex);
        pool->ending = true;
        pool->dropReady();
        pool->wakeReader();
        pool->work.notify_all();
        pool->workerEnded.wait(lock, [&] { return pool->workers == 0 && !pool->readerRunning; });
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

    auto pool = std::make_shared<Pool>();
    pool->listenDescriptor = m_descriptor;
    pool->sender = this;
    pool->room = m_room;
    pool->onAccept = OnAccept;
    pool->byteLimit = m_byteLimit;
    pool->idleTimeoutMs = m_idleTimeoutMs;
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
    std::lock_guard lock(m_pool->mutex);
    return m_pool->behind;
}

QByteArray TTcpServer::heldBack() const
{
    if (!m_pool)
        return {};
    std::lock_guard lock(m_pool->mutex);
    return m_pool->heldBack;
}

void TTcpServer::close(bool serveBacklog)
{
    if (m_pool) {
        std::unique_lock lock(m_pool->mutex);
        m_pool->stopping = true;
        m_pool->serveBacklog = serveBacklog;
        m_pool->wakeReader();
        // The descriptor is closed only once the reader has let it go, so
        // that no accept can meet a reused number.
        m_pool->readerState.wait(lock, [this] { return m_pool->listenReleased || !m_pool->readerRunning; });
        lock.unlock();
        m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                            [](const std::shared_ptr<Pool>& pool) {
                                std::lock_guard lock(pool->mutex);
                                return pool->workers == 0 && !pool->readerRunning;
                            }),
            m_retired.end());
        m_retired.push_back(std::move(m_pool));
    }
    ListenSocket::close(m_descriptor);
    m_descriptor = -1;
    m_listening = false;
}
