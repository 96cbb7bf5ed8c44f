/*
 * Decides, on the time passed in, which connections to watch, park, read, cut or end; the caller
 * carries it out. A connection comes in through accepted, goes to ready when something waits on
 * it, is handed out by nextToRead, and then returns through watchAgain or ready, or leaves by
 * remove. m_connections holds each one's state; the queues per address, m_byLastByte and the share
 * counts are indexes over it, so a change of stage, size or time has to reach them in the same
 * call.
 */
#include "connectionpolicy.h"

#include <algorithm>

TConnectionPolicy::TConnectionPolicy(const Settings& settings)
    : m_settings(settings)
{
}

// Frozen at the pause's start while paused, and less by past pauses: paused at 1000 and resumed at
// 1500, a call at 1700 gives 1200.
qint64 TConnectionPolicy::active(qint64 nowMs) const { return (m_pausedAt ? *m_pausedAt : nowMs) - m_pausedMs; }

bool TConnectionPolicy::accepted(int id, const QByteArray& host, qint64 nowMs, bool behind)
{
    Connection& connection = m_connections[id];
    connection.host = host;
    connection.sequence = ++m_sequence;
    m_held.hold(host, 1);
    Address& address = m_addresses[host];
    // So long as any of the address's wait, later ones wait behind them.
    if (address.parked.empty() && (!behind || m_watched.held(host) < m_settings.watchedPerAddress)) {
        watch(id, connection, nowMs);
        return true;
    }
    // Parked ones stay out of m_byLastByte, so neither the idle limit nor eviction reaches them.
    connection.stage = Stage::Parked;
    address.parked.push_back(id);
    ++m_parkedCount;
    listParked(host);
    return false;
}

void TConnectionPolicy::watch(int id, Connection& connection, qint64 nowMs)
{
    connection.stage = Stage::Watched;
    connection.lastActive = active(nowMs);
    m_byLastByte.insert({ connection.lastActive, id });
    m_watched.hold(connection.host, 1);
}

// An address waits under the arrival number of its oldest parked connection. Call this after a
// change to the parked queue, or unpark could pick an address with nothing parked.
void TConnectionPolicy::listParked(const QByteArray& host)
{
    const auto found = m_addresses.find(host);
    if (found != m_addresses.end() && !found->second.parked.empty())
        m_watched.wait(host, m_connections.at(found->second.parked.front()).sequence);
    else
        m_watched.stopWaiting(host);
}

// size is the whole message so far, so a step from 300 to 500 adds 200 to the address's bytes; 0
// takes the message out of bySize.
void TConnectionPolicy::read(int id, qint64 size, qint64 nowMs)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    Address& address = m_addresses[connection.host];
    address.bySize.erase({ connection.size, id });
    m_reading.hold(connection.host, size - connection.size);
    connection.size = size;
    if (size > 0)
        address.bySize.insert({ size, id });
    touch(id, nowMs);
}

void TConnectionPolicy::touch(int id, qint64 nowMs)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.parked())
        return;
    m_byLastByte.erase({ found->second.lastActive, id });
    found->second.lastActive = active(nowMs);
    m_byLastByte.insert({ found->second.lastActive, id });
}

// Those returned are already marked and counted as watched; the caller only has to begin watching
// them.
std::vector<int> TConnectionPolicy::remove(int id, qint64 nowMs)
{
    std::vector<int> freed;
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return freed;
    const Connection connection = found->second;
    m_connections.erase(found);
    const auto address = m_addresses.find(connection.host);
    address->second.bySize.erase({ connection.size, id });
    m_reading.hold(connection.host, -connection.size);
    m_held.hold(connection.host, -1);
    if (connection.stage == Stage::Ready) {
        auto& ready = address->second.ready;
        ready.erase(std::find(ready.begin(), ready.end(), std::pair(connection.readySince, id)));
        --m_readyCount;
    }
    listReady(connection.host, address->second);
    if (connection.parked()) {
        auto& parked = address->second.parked;
        parked.erase(std::find(parked.begin(), parked.end(), id));
        --m_parkedCount;
    } else {
        // Ready ones and those being read are counted here too, until they are removed.
        m_byLastByte.erase({ connection.lastActive, id });
        m_watched.hold(connection.host, -1);
        // With a limit of 16, going from 16 to 15 lets one parked connection in; going from 20 to
        // 19 lets in none.
        while (m_watched.held(connection.host) < m_settings.watchedPerAddress && !address->second.parked.empty())
            unparkOldestOf(connection.host, nowMs, freed);
    }
    listParked(connection.host);
    if (address->second.parked.empty() && m_watched.held(connection.host) == 0 && address->second.ready.empty())
        m_addresses.erase(address);
    return freed;
}

// The queue must not be empty, and the caller lists the address again, as its front has changed.
void TConnectionPolicy::unparkOldestOf(const QByteArray& host, qint64 nowMs, std::vector<int>& into)
{
    auto& parked = m_addresses[host].parked;
    const int id = parked.front();
    parked.pop_front();
    --m_parkedCount;
    Connection& connection = m_connections.at(id);
    // Its silence counts from here.
    watch(id, connection, nowMs);
    into.push_back(id);
}

bool TConnectionPolicy::parked(int id) const
{
    const auto found = m_connections.find(id);
    return found != m_connections.end() && found->second.parked();
}

bool TConnectionPolicy::watched(int id) const
{
    const auto found = m_connections.find(id);
    return found != m_connections.end() && found->second.stage == Stage::Watched;
}

void TConnectionPolicy::listReady(const QByteArray& host, const Address& address)
{
    if (address.ready.empty())
        m_held.stopWaiting(host);
    else
        m_held.wait(host, address.ready.front().first);
}

// A repeated report changes nothing, so a connection already ready keeps its place.
void TConnectionPolicy::ready(int id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.parked() || found->second.stage == Stage::Ready)
        return;
    Connection& connection = found->second;
    connection.stage = Stage::Ready;
    // Its place among its address's ready ones; a connection read in turns
    // goes to the back each time.
    connection.readySince = ++m_sequence;
    Address& address = m_addresses[connection.host];
    address.ready.emplace_back(connection.readySince, id);
    ++m_readyCount;
    if (address.ready.size() == 1)
        listReady(connection.host, address);
}

std::optional<int> TConnectionPolicy::nextToRead()
{
    const std::optional<QByteArray> host = m_held.next();
    if (!host)
        return std::nullopt;
    Address& address = m_addresses[*host];
    const int id = address.ready.front().second;
    address.ready.pop_front();
    --m_readyCount;
    // Without this, next could name an address whose queue is empty, and front would have nothing
    // to return.
    listReady(*host, address);
    m_connections.at(id).stage = Stage::Read;
    return id;
}

void TConnectionPolicy::watchAgain(int id)
{
    const auto found = m_connections.find(id);
    if (found != m_connections.end() && found->second.stage == Stage::Read)
        found->second.stage = Stage::Watched;
}

std::vector<int> TConnectionPolicy::unpark(std::size_t most, qint64 nowMs)
{
    std::vector<int> freed;
    while (freed.size() < most) {
        const std::optional<QByteArray> host = m_watched.next();
        if (!host)
            break;
        unparkOldestOf(*host, nowMs, freed);
        // The next choice sees the new count: with A at 3 watched and B at 5, A gets the first
        // two.
        listParked(*host);
    }
    return freed;
}

void TConnectionPolicy::pause(qint64 nowMs)
{
    if (!m_pausedAt)
        m_pausedAt = nowMs;
}

void TConnectionPolicy::resume(qint64 nowMs)
{
    if (!m_pausedAt)
        return;
    m_pausedMs += std::max<qint64>(0, nowMs - *m_pausedAt);
    m_pausedAt.reset();
}

// At 100000 on the policy's clock with a limit of 60000, a last byte at 40000 is idle, one at
// 40001 is not. The set's front is the oldest, so it alone is checked.
std::optional<int> TConnectionPolicy::idle(qint64 nowMs) const
{
    if (m_settings.idleLimitMs <= 0 || m_byLastByte.empty()
        || m_byLastByte.begin()->first > active(nowMs) - m_settings.idleLimitMs)
        return std::nullopt;
    return m_byLastByte.begin()->second;
}

qint64 TConnectionPolicy::untilIdleMs(qint64 nowMs) const
{
    if (m_settings.idleLimitMs <= 0 || m_byLastByte.empty() || m_pausedAt)
        return -1;
    return std::max<qint64>(0, m_byLastByte.begin()->first + m_settings.idleLimitMs - active(nowMs));
}

// Changes nothing: the connections stay counted until remove is called for them.
std::vector<int> TConnectionPolicy::evictable(qint64 nowMs) const
{
    std::vector<int> quiet;
    const qint64 quietSince = active(nowMs) - m_settings.evictQuietMs;
    for (auto it = m_byLastByte.begin();
         it != m_byLastByte.end() && it->first <= quietSince && quiet.size() < m_settings.evictBatch; ++it)
        quiet.push_back(it->second);
    return quiet;
}

std::optional<int> TConnectionPolicy::overReadCap() const
{
    if (m_reading.total() <= m_settings.readCapBytes)
        return std::nullopt;
    const std::optional<QByteArray> heaviest = m_reading.heaviest();
    if (!heaviest)
        return std::nullopt;
    // With 40 MB in ten messages from one address and 30 MB in one from another, the largest of
    // the ten is cut.
    const auto& bySize = m_addresses.at(*heaviest).bySize;
    if (bySize.empty())
        return std::nullopt;
    return bySize.rbegin()->second;
}

QList<QByteArray> TConnectionPolicy::crowding(int most, bool behind) const
{
    QList<QByteArray> crowding;
    // With a limit of 1024 the bound is 512: four addresses holding 600 make an even share of 128,
    // so one with 200 is listed and one with 128 is not.
    const std::size_t bound = m_settings.connectionLimit / 2;
    if (m_connections.size() < bound || m_held.holderCount() == 0
        || (!behind && m_readyCount < m_settings.connectionLimit / 4))
        return crowding;
    // One connection is never too many: else a crowd of thousands of
    // addresses would have the door hold back a friend's too.
    const qint64 share = std::max<qint64>(1, qint64(bound / m_held.holderCount()));
    m_held.eachHeaviest([&](const QByteArray& host, qint64 held) {
        if (held <= share || crowding.size() >= most)
            return false;
        crowding.append(host);
        return true;
    });
    return crowding;
}
