#include "deliveryroom.h"

#include <algorithm>
#include <limits>
#include <utility>

TDeliveryRoom::Place& TDeliveryRoom::Place::operator=(Place&& other) noexcept
{
    if (this != &other) {
        leave();
        m_room = std::move(other.m_room);
        m_address = std::move(other.m_address);
        m_number = other.m_number;
    }
    return *this;
}

void TDeliveryRoom::Place::leave()
{
    if (auto room = std::move(m_room))
        room->leave(m_address, m_number);
}

TDeliveryRoom::Ticket::Ticket(Ticket&& other) noexcept
    : m_room(std::move(other.m_room))
    , m_bytes(other.m_bytes)
    , m_address(std::move(other.m_address))
    , m_order(std::exchange(other.m_order, 0))
{
}

TDeliveryRoom::Ticket& TDeliveryRoom::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_room = std::move(other.m_room);
        m_bytes = other.m_bytes;
        m_address = std::move(other.m_address);
        m_order = std::exchange(other.m_order, 0);
    }
    return *this;
}

void TDeliveryRoom::Ticket::release()
{
    auto room = std::move(m_room);
    if (!room)
        return;
    // The messages after this one must not wait for a delivery that never comes.
    if (const quint64 order = std::exchange(m_order, 0))
        room->m_lane.cancel(order);
    room->giveBack(m_bytes, m_address);
}

void TDeliveryRoom::Ticket::synchronize(const std::function<void()>& method)
{
    // The method may take the ticket over and give its room back: the room
    // must outlast the call.
    const std::shared_ptr<TDeliveryRoom> room = m_room;
    // Used whether it runs or the application has ended: either way it is gone.
    const quint64 order = std::exchange(m_order, 0);
    if (room && order)
        room->m_lane.call(order, method);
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
    wakeNext();
}

TDeliveryRoom::Place TDeliveryRoom::lineUp(const QByteArray& address)
{
    Place place;
    std::lock_guard lock(m_mutex);
    place.m_room = shared_from_this();
    place.m_address = address;
    place.m_number = ++m_lastPlace;
    m_lines[address].push_back(place.m_number);
    return place;
}

void TDeliveryRoom::leave(const QByteArray& address, quint64 number)
{
    std::lock_guard lock(m_mutex);
    const auto line = m_lines.find(address);
    if (line == m_lines.end())
        return;
    auto& places = line->second;
    const bool wasFirst = places.front() == number;
    places.erase(std::find(places.begin(), places.end(), number));
    if (places.empty())
        m_lines.erase(line);
    if (wasFirst)
        wakeNext();
}

bool TDeliveryRoom::fits(qint64 bytes) const
{
    return m_messages == 0 || (m_messages < m_messageLimit && m_bytes + bytes <= m_byteLimit);
}

TDeliveryRoom::Waiter* TDeliveryRoom::next() const
{
    Waiter* chosen = nullptr;
    int least = std::numeric_limits<int>::max();
    for (Waiter* waiter : m_waiters) {
        // Behind a message of its sender's that has not come to the room yet.
        if (m_lines.at(waiter->address).front() != waiter->place)
            continue;
        const auto held = m_held.find(waiter->address);
        const int count = held == m_held.end() ? 0 : held->second.messages;
        if (count < least) {
            least = count;
            chosen = waiter;
        }
    }
    return chosen;
}

void TDeliveryRoom::wakeNext() const
{
    if (Waiter* waiter = next())
        waiter->turn.notify_one();
}

TDeliveryRoom::Ticket TDeliveryRoom::take(qint64 bytes, Place place)
{
    if (!place || place.m_room.get() != this)
        place = lineUp(place.m_address);
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return {};
    Waiter waiter;
    waiter.address = place.m_address;
    waiter.place = place.m_number;
    waiter.bytes = bytes;
    m_waiters.push_back(&waiter);
    // Only the one whose turn it is is ever woken: the others could not go anyway.
    waiter.turn.wait(lock, [&] { return m_closed || (next() == &waiter && fits(bytes)); });
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
    if (m_closed)
        return {};
    // Out of the line: the place's destructor has nothing left to do.
    place.m_room.reset();
    auto line = m_lines.find(waiter.address);
    line->second.pop_front();
    if (line->second.empty())
        m_lines.erase(line);
    Held& held = m_held[waiter.address];
    ++held.messages;
    held.bytes += bytes;
    ++m_messages;
    m_bytes += bytes;
    Ticket ticket;
    ticket.m_room = shared_from_this();
    ticket.m_bytes = bytes;
    ticket.m_address = waiter.address;
    ticket.m_order = ++m_lastOrder;
    wakeNext();
    return ticket;
}

void TDeliveryRoom::giveBack(qint64 bytes, const QByteArray& address)
{
    std::lock_guard lock(m_mutex);
    --m_messages;
    m_bytes -= bytes;
    Held& held = m_held[address];
    held.bytes -= bytes;
    if (--held.messages == 0)
        m_held.erase(address);
    wakeNext();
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

bool TDeliveryRoom::isFull() const
{
    const Waiter* waiter = next();
    return waiter && !fits(waiter->bytes);
}

bool TDeliveryRoom::full() const
{
    std::lock_guard lock(m_mutex);
    return isFull();
}

QByteArray TDeliveryRoom::crowding() const
{
    std::lock_guard lock(m_mutex);
    if (!isFull())
        return {};
    for (const auto& [address, held] : m_held) {
        if (held.messages * 2 > m_messageLimit || held.bytes * 2 > m_byteLimit)
            return address;
    }
    return {};
}
