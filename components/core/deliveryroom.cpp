#include "deliveryroom.h"

#include <algorithm>
#include <limits>
#include <utility>

TDeliveryRoom::Ticket::Ticket(Ticket&& other) noexcept
    : m_room(std::move(other.m_room))
    , m_bytes(other.m_bytes)
    , m_address(std::move(other.m_address))
{
}

TDeliveryRoom::Ticket& TDeliveryRoom::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_room = std::move(other.m_room);
        m_bytes = other.m_bytes;
        m_address = std::move(other.m_address);
    }
    return *this;
}

void TDeliveryRoom::Ticket::release()
{
    if (auto room = std::move(m_room))
        room->giveBack(m_bytes, m_address);
}

TDeliveryRoom::TDeliveryRoom(int messageLimit, qint64 byteLimit)
    : m_messageLimit(messageLimit)
    , m_byteLimit(byteLimit)
{
}

void TDeliveryRoom::setLimits(int messageLimit, qint64 byteLimit)
{
    std::lock_guard lock(m_mutex);
    m_messageLimit = messageLimit;
    m_byteLimit = byteLimit;
    if (!m_waiters.empty())
        next()->turn.notify_one();
}

bool TDeliveryRoom::fits(qint64 bytes) const
{
    return m_messages == 0 || (m_messages < m_messageLimit && m_bytes + bytes <= m_byteLimit);
}

TDeliveryRoom::Waiter* TDeliveryRoom::next() const
{
    Waiter* chosen = m_waiters.front();
    int least = std::numeric_limits<int>::max();
    for (Waiter* waiter : m_waiters) {
        const auto held = m_held.find(waiter->address);
        const int count = held == m_held.end() ? 0 : held->second;
        if (count < least) {
            least = count;
            chosen = waiter;
        }
    }
    return chosen;
}

TDeliveryRoom::Ticket TDeliveryRoom::take(qint64 bytes, const QByteArray& address)
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return {};
    if (!m_waiters.empty() || !fits(bytes)) {
        Waiter waiter;
        waiter.address = address;
        m_waiters.push_back(&waiter);
        // Only the one whose turn it is is ever woken: the others could not go anyway.
        waiter.turn.wait(lock, [&] { return m_closed || (next() == &waiter && fits(bytes)); });
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
        if (m_closed)
            return {};
        ++m_held[address];
        if (!m_waiters.empty())
            next()->turn.notify_one();
    } else {
        ++m_held[address];
    }
    ++m_messages;
    m_bytes += bytes;
    Ticket ticket;
    ticket.m_room = shared_from_this();
    ticket.m_bytes = bytes;
    ticket.m_address = address;
    return ticket;
}

void TDeliveryRoom::giveBack(qint64 bytes, const QByteArray& address)
{
    std::lock_guard lock(m_mutex);
    --m_messages;
    m_bytes -= bytes;
    if (--m_held[address] == 0)
        m_held.erase(address);
    if (!m_waiters.empty())
        next()->turn.notify_one();
}

void TDeliveryRoom::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (Waiter* waiter : m_waiters)
        waiter->turn.notify_one();
}

int TDeliveryRoom::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

qint64 TDeliveryRoom::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

int TDeliveryRoom::waiting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_waiters.size());
}
