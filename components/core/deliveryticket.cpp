// The room's handles: a message's place in its sender's line, and its ticket.
#include "deliveryroom.h"

#include "synchronizer.h"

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
    , m_number(std::exchange(other.m_number, 0))
    , m_order(other.m_order)
{
}

TDeliveryRoom::Ticket& TDeliveryRoom::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        release();
        m_room = std::move(other.m_room);
        m_bytes = other.m_bytes;
        m_address = std::move(other.m_address);
        m_number = std::exchange(other.m_number, 0);
        m_order = other.m_order;
    }
    return *this;
}

void TDeliveryRoom::Ticket::release()
{
    auto room = std::move(m_room);
    if (!room)
        return;
    // The sender's later messages must not wait for a call that never comes.
    if (const quint64 number = std::exchange(m_number, 0))
        room->leave(m_address, number);
    room->giveBack(m_bytes, m_address);
}

void TDeliveryRoom::Ticket::synchronize(const std::function<void()>& method)
{
    // The method may take the ticket over and give its room back: the room
    // must outlast the call.
    const std::shared_ptr<TDeliveryRoom> room = m_room;
    const quint64 number = std::exchange(m_number, 0);
    if (!room || !number)
        return;
    room->waitToQueue(m_address, number);
    // Out of the line once queued, not before: the next of its sender's is
    // queued behind it.
    const QByteArray address = m_address;
    Synchronizer::call(method, [&] { room->leave(address, number); });
}

void TDeliveryRoom::Ticket::resumeInTurn(std::unique_ptr<TThread> carrier)
{
    // Not a member is touched once the carrier is in the room: it may run and
    // free itself, with this ticket, at once.
    if (const std::shared_ptr<TDeliveryRoom> room = m_room; room && m_number)
        room->rest(m_address, m_number, std::move(carrier));
}
