#include "deliveryroom.h"

#include "errors.h"
#include "logging.h"
#include "synchronizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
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

TDeliveryRoom::TDeliveryRoom(int messageLimit, qint64 byteLimit, int deliveryLimit)
    : m_deliveryLimit(std::max(1, deliveryLimit))
    , m_messageLimit(messageLimit)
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
    m_lines[address].push_back({ place.m_number, false });
    return place;
}

void TDeliveryRoom::leave(const QByteArray& address, quint64 number)
{
    std::vector<Due> due;
    {
        std::lock_guard lock(m_mutex);
        const auto line = m_lines.find(address);
        if (line == m_lines.end())
            return;
        auto& entries = line->second;
        const auto found = std::find_if(
            entries.begin(), entries.end(), [number](const Entry& entry) { return entry.number == number; });
        if (found == entries.end())
            return;
        const bool wasFirst = found == entries.begin();
        entries.erase(found);
        const bool empty = entries.empty();
        if (empty)
            m_lines.erase(line);
        relist(address);
        relistResting(address);
        if (wasFirst && !empty) {
            const auto& rest = m_lines.at(address);
            if (const auto next = m_queueing.find(rest.front().number); next != m_queueing.end())
                next->second->notify_one();
        }
        wakeNext();
        due = takeDue();
    }
    // Its sender's next message, once this one is queued; from a delivery
    // thread, which is one that runs, so a refused start is tried again.
    resumeDue(std::move(due));
}

void TDeliveryRoom::rest(const QByteArray& address, quint64 number, std::unique_ptr<TThread> carrier)
{
    const QByteArray sender = address;
    std::vector<Due> due;
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_resting.emplace(number, std::move(carrier));
            relistResting(sender);
            due = takeDue();
        }
    }
    // Closed: the message is dropped, its ticket giving its room back unlocked.
    carrier.reset();
    // Refused while no delivery runs: nothing else would try again.
    while (!resumeDue(std::move(due))) {
        std::unique_lock lock(m_mutex);
        const auto elsewhere = [this] { return m_closed || m_running > 0 || m_resting.empty(); };
        if (elsewhere() || m_retry.wait_for(lock, std::chrono::milliseconds(RetryMs), elsewhere))
            return;
        due = takeDue();
    }
}

void TDeliveryRoom::relistResting(const QByteArray& address)
{
    const auto line = m_lines.find(address);
    if (line != m_lines.end() && m_resting.count(line->second.front().number))
        m_delivering.wait(address, line->second.front().number);
    else
        m_delivering.stopWaiting(address);
}

std::vector<TDeliveryRoom::Due> TDeliveryRoom::takeDue()
{
    std::vector<Due> due;
    while (!m_closed && m_running < m_deliveryLimit) {
        const std::optional<QByteArray> address = m_delivering.next();
        if (!address)
            break;
        const quint64 number = m_lines.at(*address).front().number;
        const auto resting = m_resting.find(number);
        Due next { std::move(resting->second), *address, number };
        m_resting.erase(resting);
        // Its sender's next can go once this one is queued (leave).
        m_delivering.stopWaiting(*address);
        m_delivering.hold(*address, 1);
        ++m_running;
        next.carrier->setAfterEnd([room = shared_from_this(), address = *address] { room->delivered(address); });
        due.push_back(std::move(next));
    }
    return due;
}

bool TDeliveryRoom::resumeDue(std::vector<Due> due)
{
    bool started = true;
    for (Due& next : due) {
        try {
            next.carrier->Resume();
            // It frees itself.
            (void)next.carrier.release();
            m_refused = false;
            continue;
        } catch (const EThread& error) {
            if (!m_refused.exchange(true))
                qCWarning(lcNet, "the system refuses a delivery thread (%s): trying again every %d ms",
                    std::strerror(error.error()), RetryMs);
            std::lock_guard lock(m_mutex);
            --m_running;
            m_delivering.hold(next.address, -1);
            if (!m_closed) {
                next.carrier->setAfterEnd({});
                m_resting.emplace(next.number, std::move(next.carrier));
                relistResting(next.address);
                started = false;
            }
        }
        // Closed meanwhile: dropped, unlocked.
        next.carrier.reset();
    }
    return started;
}

void TDeliveryRoom::delivered(const QByteArray& address)
{
    std::vector<Due> due;
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        m_delivering.hold(address, -1);
        due = takeDue();
    }
    // On an OS thread just parked, which the next Resume takes: not refused.
    resumeDue(std::move(due));
}

void TDeliveryRoom::waitToQueue(const QByteArray& address, quint64 number)
{
    std::unique_lock lock(m_mutex);
    const auto first = [&] {
        const auto line = m_lines.find(address);
        return m_closed || line == m_lines.end() || line->second.front().number == number;
    };
    if (first())
        return;
    std::condition_variable turn;
    m_queueing.emplace(number, &turn);
    turn.wait(lock, first);
    m_queueing.erase(number);
}

void TDeliveryRoom::relist(const QByteArray& address)
{
    Waiter* eligible = nullptr;
    if (const auto line = m_lines.find(address); line != m_lines.end()) {
        const auto firstWaiting
            = std::find_if(line->second.begin(), line->second.end(), [](const Entry& entry) { return !entry.granted; });
        if (firstWaiting != line->second.end()) {
            const auto waiter = m_waiters.find(firstWaiting->number);
            if (waiter != m_waiters.end())
                eligible = waiter->second;
        }
    }
    if (eligible) {
        m_eligible[address] = eligible;
        m_held.wait(address, eligible->place);
    } else {
        m_eligible.erase(address);
        m_held.stopWaiting(address);
    }
}

bool TDeliveryRoom::fits(qint64 bytes) const
{
    return m_messages == 0 || (m_messages < m_messageLimit && m_bytes + bytes <= m_byteLimit);
}

TDeliveryRoom::Waiter* TDeliveryRoom::next() const
{
    const std::optional<QByteArray> address = m_held.next();
    return address ? m_eligible.at(*address) : nullptr;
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
    m_waiters.emplace(waiter.place, &waiter);
    relist(waiter.address);
    // Only the one whose turn it is is ever woken: the others could not go anyway.
    waiter.turn.wait(lock, [&] { return m_closed || (next() == &waiter && fits(bytes)); });
    m_waiters.erase(waiter.place);
    if (m_closed) {
        relist(waiter.address);
        return {};
    }
    // In the line until queued: the ticket leaves it, not the place.
    place.m_room.reset();
    auto& entries = m_lines.at(waiter.address);
    std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.number == waiter.place; })
        ->granted
        = true;
    m_held.hold(waiter.address, 1);
    m_heldBytes.hold(waiter.address, bytes);
    relist(waiter.address);
    ++m_messages;
    m_bytes += bytes;
    Ticket ticket;
    ticket.m_room = shared_from_this();
    ticket.m_bytes = bytes;
    ticket.m_address = waiter.address;
    ticket.m_number = waiter.place;
    ticket.m_order = ++m_lastOrder;
    wakeNext();
    return ticket;
}

void TDeliveryRoom::giveBack(qint64 bytes, const QByteArray& address)
{
    std::lock_guard lock(m_mutex);
    --m_messages;
    m_bytes -= bytes;
    m_held.hold(address, -1);
    m_heldBytes.hold(address, -bytes);
    wakeNext();
}

void TDeliveryRoom::close()
{
    std::map<quint64, std::unique_ptr<TThread>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (const auto& [place, waiter] : m_waiters)
            waiter->turn.notify_one();
        for (const auto& [number, turn] : m_queueing)
            turn->notify_one();
        dropped.swap(m_resting);
        for (const auto& [address, line] : m_lines)
            m_delivering.stopWaiting(address);
        m_retry.notify_all();
    }
    // Nothing would show them; their tickets give their room back, unlocked.
    dropped.clear();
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

int TDeliveryRoom::queueing() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queueing.size());
}

int TDeliveryRoom::delivering() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int TDeliveryRoom::resting() const
{
    std::lock_guard lock(m_mutex);
    return int(m_resting.size());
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
    if (const auto most = m_held.heaviest(); most && m_held.held(*most) * 2 > m_messageLimit)
        return *most;
    if (const auto most = m_heldBytes.heaviest(); most && m_heldBytes.held(*most) * 2 > m_byteLimit)
        return *most;
    return {};
}
