#include "connectionpolicy.h"

#include <algorithm>

TConnectionPolicy::TConnectionPolicy(const Settings& settings)
    : m_settings(settings)
{
}

qint64 TConnectionPolicy::active(qint64 nowMs) const { return (m_pausedAt ? *m_pausedAt : nowMs) - m_pausedMs; }

bool TConnectionPolicy::accepted(int id, const QByteArray& host, qint64 nowMs, bool behind)
{
    Connection& connection = m_connections[id];
    connection.host = host;
    connection.sequence = ++m_sequence;
    Address& address = m_addresses[host];
    // So long as any of the address's wait, later ones wait behind them.
    if (address.parked.empty() && (!behind || m_watched.held(host) < m_settings.watchedPerAddress)) {
        watch(id, connection, nowMs);
        return true;
    }
    connection.parked = true;
    address.parked.push_back(id);
    ++m_parkedCount;
    listParked(host);
    return false;
}

void TConnectionPolicy::watch(int id, Connection& connection, qint64 nowMs)
{
    connection.parked = false;
    connection.lastActive = active(nowMs);
    m_byLastByte.insert({ connection.lastActive, id });
    m_watched.hold(connection.host, 1);
}

void TConnectionPolicy::listParked(const QByteArray& host)
{
    const auto found = m_addresses.find(host);
    if (found != m_addresses.end() && !found->second.parked.empty())
        m_watched.wait(host, m_connections.at(found->second.parked.front()).sequence);
    else
        m_watched.stopWaiting(host);
}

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
    if (found == m_connections.end() || found->second.parked)
        return;
    m_byLastByte.erase({ found->second.lastActive, id });
    found->second.lastActive = active(nowMs);
    m_byLastByte.insert({ found->second.lastActive, id });
}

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
    if (connection.parked) {
        auto& parked = address->second.parked;
        parked.erase(std::find(parked.begin(), parked.end(), id));
        --m_parkedCount;
    } else {
        m_byLastByte.erase({ connection.lastActive, id });
        m_watched.hold(connection.host, -1);
        while (m_watched.held(connection.host) < m_settings.watchedPerAddress && !address->second.parked.empty())
            unparkOldestOf(connection.host, nowMs, freed);
    }
    listParked(connection.host);
    if (address->second.parked.empty() && m_watched.held(connection.host) == 0)
        m_addresses.erase(address);
    return freed;
}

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
    return found != m_connections.end() && found->second.parked;
}

std::vector<int> TConnectionPolicy::unpark(std::size_t most, qint64 nowMs)
{
    std::vector<int> freed;
    while (freed.size() < most) {
        const std::optional<QByteArray> host = m_watched.next();
        if (!host)
            break;
        unparkOldestOf(*host, nowMs, freed);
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
    const auto& bySize = m_addresses.at(*heaviest).bySize;
    if (bySize.empty())
        return std::nullopt;
    return bySize.rbegin()->second;
}
