/*
 * Caches the names of addresses and fills the cache from a few lookup threads. A request puts an
 * unanswered entry in the map and the address in a queue; a thread takes it, runs the lookup
 * unlocked, writes the answer into the entry and wakes the waiting callers. Callers and threads
 * share one State under its mutex, and each thread holds a reference to it, so the cache object
 * can go while lookups still run.
 */
#include "hostnames.h"

#include "addresses.h"
#include "logging.h"
#include "systemthread.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {
// The resolver's own calls need more than a delivery thread's stack.
constexpr size_t LookupStackBytes = 256 * 1024;
using Clock = std::chrono::steady_clock;

// A copy that shares no data with the caller's text: texts pass between
// threads here, and a count shared with Qt's own copies is one that
// ThreadSanitizer cannot see, as Qt is not built with it.
QByteArray ownCopy(const QByteArray& text) { return QByteArray(text.constData(), text.size()); }
}

struct THostNameCache::State : std::enable_shared_from_this<State> {
    struct Entry {
        bool known = false;
        QByteArray name;
        // For a lookup under way: when it was asked for; for an answer: when it expires.
        Clock::time_point time;
    };

    std::mutex mutex;
    std::condition_variable answered;
    std::condition_variable work;
    std::map<QByteArray, Entry> entries;
    std::deque<QByteArray> queue;
    int threads = 0;
    int idle = 0;
    bool closed = false;
    Lookup lookup;
    Limits limits;

    // Under the lock. False when no lookup could be started.
    bool ask(const QByteArray& address, Clock::time_point now)
    {
        if (int(queue.size()) >= limits.queuedAddresses)
            return false;
        // A new thread is tried only when none is idle. If the system refuses one, the threads
        // already running will still reach the address, so only having none at all is a failure.
        if (idle == 0 && threads < limits.lookupThreads && !startThread() && threads == 0)
            return false;
        // Makes room before the new entry goes in. This can erase the address's own expired entry,
        // so an iterator the caller found earlier must be looked up again.
        forgetIfFull(now);
        entries[ownCopy(address)] = Entry { false, {}, now };
        queue.push_back(ownCopy(address));
        work.notify_one();
        return true;
    }

    // The first pass erases expired answers, the second every answer if that was not enough.
    // Lookups under way stay in both, since their threads and waiting callers still need the
    // entries.
    void forgetIfFull(Clock::time_point now)
    {
        if (int(entries.size()) < limits.rememberedAddresses)
            return;
        for (int pass = 0; pass < 2 && int(entries.size()) >= limits.rememberedAddresses; ++pass) {
            for (auto it = entries.begin(); it != entries.end();)
                it = it->second.known && (pass == 1 || it->second.time <= now) ? entries.erase(it) : std::next(it);
        }
    }

    bool startThread()
    {
        auto* self = new std::shared_ptr<State>(shared_from_this());
        if (startSystemThread(nullptr, LookupStackBytes, true, &State::threadEntry, self) != 0) {
            delete self;
            return false;
        }
        // The new thread blocks on the mutex that the caller of ask holds, so it is counted before
        // it can serve or end.
        ++threads;
        return true;
    }

    static void* threadEntry(void* argument)
    {
        std::unique_ptr<std::shared_ptr<State>> self(static_cast<std::shared_ptr<State>*>(argument));
        (*self)->serve();
        return nullptr;
    }

    void serve()
    {
        std::unique_lock lock(mutex);
        while (!closed) {
            if (queue.empty()) {
                ++idle;
                work.wait(lock, [this] { return closed || !queue.empty(); });
                --idle;
                continue;
            }
            const QByteArray address = queue.front();
            queue.pop_front();
            // Copied under the lock, because setLookup may replace it while this thread runs
            // unlocked.
            const Lookup current = lookup;
            lock.unlock();
            QByteArray name;
            try {
                name = current(address);
            } catch (...) {
                // A lookup that fails is an address without a name.
            }
            if (name.isEmpty())
                qCDebug(lcNet) << "no name for" << address;
            lock.lock();
            auto found = entries.find(address);
            if (found == entries.end() || found->second.known)
                continue; // Forgotten meanwhile.
            const auto lifetime = name.isEmpty() ? limits.noNameLifetime : limits.nameLifetime;
            found->second = Entry { true, ownCopy(name), Clock::now() + lifetime };
            answered.notify_all();
        }
        --threads;
    }
};

THostNameCache::THostNameCache(Lookup lookup)
    : THostNameCache(std::move(lookup), Limits())
{
}

THostNameCache::THostNameCache(Lookup lookup, Limits limits)
    : m_state(std::make_shared<State>())
{
    m_state->lookup = std::move(lookup);
    m_state->limits = limits;
}

// Does not wait for the threads: idle ones wake and end, busy ones end after their current lookup,
// and addresses still queued are dropped.
THostNameCache::~THostNameCache()
{
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->work.notify_all();
}

void THostNameCache::prefetch(const QByteArray& address)
{
    State& state = *m_state;
    std::lock_guard lock(state.mutex);
    const auto now = Clock::now();
    auto found = state.entries.find(address);
    if (found == state.entries.end() || (found->second.known && found->second.time <= now))
        state.ask(address, now);
}

QByteArray THostNameCache::nameOf(const QByteArray& address)
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    const auto now = Clock::now();
    auto found = state.entries.find(address);
    if (found != state.entries.end() && found->second.known && found->second.time > now)
        return ownCopy(found->second.name);
    if (found == state.entries.end() || found->second.known) {
        if (!state.ask(address, now)) {
            qCDebug(lcNet) << "too many lookups under way to look up" << address;
            return {};
        }
        found = state.entries.find(address);
    }
    // The deadline counts from the request that started the lookup, not from this call: with the
    // default 1000 ms, an address prefetched 400 ms ago is waited for 600 ms at most.
    const auto deadline = found->second.time + state.limits.deadline;
    state.answered.wait_until(lock, deadline, [&] {
        // Found again at each wake, as the entry may have been erased while the wait had the lock
        // released.
        found = state.entries.find(address);
        return found == state.entries.end() || found->second.known;
    });
    if (found != state.entries.end() && found->second.known)
        return ownCopy(found->second.name);
    qCDebug(lcNet) << "no name for" << address << "by the deadline";
    return {};
}

void THostNameCache::setLookup(Lookup lookup)
{
    std::lock_guard lock(m_state->mutex);
    m_state->lookup = std::move(lookup);
    m_state->entries.clear();
    m_state->queue.clear();
    // Waiting callers must be woken: their entries are gone, and otherwise they would sleep on to
    // their deadline.
    m_state->answered.notify_all();
}

THostNameCache& THostNameCache::program()
{
    static THostNameCache* const cache = new THostNameCache(&reverseLookupOf);
    return *cache;
}
