/*
 * Admits messages to a room bounded by count and bytes, and keeps each sender's in order. lineUp
 * gives a place in the sender's line, take waits there for room and returns a ticket, rest leaves
 * the suspended thread to the gate, and waitToQueue blocks until the place is first; leave then
 * moves the line on and giveBack frees the room. One mutex guards the lines, the counts and the
 * gate. Threads are resumed and dropped outside it, since their ends and their tickets call back
 * in. close wakes those who wait and turns later takes away.
 */
#include "deliveryroom.h"

#include "errors.h"
#include "logging.h"
#include "synchronizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

TDeliveryRoom::TDeliveryRoom(int messageLimit, qint64 byteLimit, int deliveryLimit)
    : m_gate(deliveryLimit)
    , m_messageLimit(messageLimit)
    , m_byteLimit(byteLimit)
{
}

void TDeliveryRoom::setLimits(int messageLimit, qint64 byteLimit)
{
    std::lock_guard lock(m_mutex);
    m_messageLimit = messageLimit;
    m_byteLimit = byteLimit;
    // A raised limit may let the next one in; a lowered one sends nobody out.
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
            m_gate.rest(number, std::move(carrier));
            relistResting(sender);
            due = takeDue();
        }
    }
    // Closed: the message is dropped, its ticket giving its room back unlocked.
    carrier.reset();
    // Refused while no delivery runs: nothing else would try again.
    while (!resumeDue(std::move(due))) {
        std::unique_lock lock(m_mutex);
        // A delivery that runs takes what is due when it ends (delivered), so this thread can stop
        // trying; otherwise it tries again after RetryMs.
        const auto elsewhere = [this] { return m_closed || m_gate.running() > 0 || m_gate.resting() == 0; };
        if (elsewhere() || m_retry.wait_for(lock, std::chrono::milliseconds(RetryMs), elsewhere))
            return;
        due = takeDue();
    }
}

void TDeliveryRoom::relistResting(const QByteArray& address)
{
    const auto line = m_lines.find(address);
    m_gate.relist(address, line == m_lines.end() ? 0 : line->second.front().number);
}

std::vector<TDeliveryRoom::Due> TDeliveryRoom::takeDue()
{
    if (m_closed)
        return {};
    std::vector<Due> due = m_gate.takeDue();
    for (Due& next : due)
        next.carrier->setAfterEnd([room = shared_from_this(), address = next.address] { room->delivered(address); });
    return due;
}

// Call it unlocked: a refusal takes the mutex. False means that at least one thread was refused
// and rests again.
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
            if (!m_closed) {
                // The room owns a resting thread, so a callback that holds the room would make a
                // cycle of ownership.
                next.carrier->setAfterEnd({});
                const QByteArray address = next.address;
                m_gate.refused(std::move(next));
                relistResting(address);
                started = false;
            } else {
                m_gate.ended(next.address);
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
        m_gate.ended(address);
        due = takeDue();
    }
    // On an OS thread just parked, which the next Resume takes: not refused.
    resumeDue(std::move(due));
}

// Returning does not prove the place is first: a closed room or a line that is gone lets it
// through too.
void TDeliveryRoom::waitToQueue(const QByteArray& address, quint64 number)
{
    std::unique_lock lock(m_mutex);
    const auto first = [&] {
        const auto line = m_lines.find(address);
        return m_closed || line == m_lines.end() || line->second.front().number == number;
    };
    if (first())
        return;
    // Lives on this stack; the entry in m_queueing has to go before the return.
    std::condition_variable turn;
    m_queueing.emplace(number, &turn);
    turn.wait(lock, first);
    m_queueing.erase(number);
}

void TDeliveryRoom::relist(const QByteArray& address)
{
    Waiter* eligible = nullptr;
    // Only the sender's earliest entry without a ticket may go, and only once it waits in take:
    // with 4 granted, 7 not there yet and 9 waiting, 9 is held back for 7.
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
    // An empty room takes a message of any size, or one above the byte limit would wait forever.
    // Otherwise, with 60 of 100 bytes held, 40 fit and 41 do not.
    return m_messages == 0 || (m_messages < m_messageLimit && m_bytes + bytes <= m_byteLimit);
}

TDeliveryRoom::Waiter* TDeliveryRoom::next() const
{
    const std::optional<QByteArray> address = m_held.next();
    return address ? m_eligible.at(*address) : nullptr;
}

// Wakes the next even when it does not fit; its own condition then puts it back to sleep. A
// smaller one behind it is not let past.
void TDeliveryRoom::wakeNext() const
{
    if (Waiter* waiter = next())
        waiter->turn.notify_one();
}

TDeliveryRoom::Ticket TDeliveryRoom::take(qint64 bytes, Place place)
{
    // Without a place of this room it joins the end of the line; lineUp locks the mutex, so this
    // comes before the lock.
    if (!place || place.m_room.get() != this)
        place = lineUp(place.m_address);
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return {};
    // On this stack, with pointers to it in m_waiters and m_eligible: the erase and relist below
    // take them out before the return.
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
    // Passes the wake on: when 90 bytes come free, three messages of 30 go in, each waking the
    // next.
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
    // Outlives the lock below: the dropped threads' tickets call giveBack, which takes the same
    // mutex.
    std::map<quint64, std::unique_ptr<TThread>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (const auto& [place, waiter] : m_waiters)
            waiter->turn.notify_one();
        for (const auto& [number, turn] : m_queueing)
            turn->notify_one();
        dropped = m_gate.takeAll();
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
    return m_gate.running();
}

int TDeliveryRoom::resting() const
{
    std::lock_guard lock(m_mutex);
    return m_gate.resting();
}

// Full only if someone waits and does not fit; at the limit with nobody waiting it is not. Call it
// locked.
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
    // More than half the limit: of 10 messages, 6 count as crowding, 5 do not. Bytes are looked at
    // only if no sender has that many.
    if (const auto most = m_held.heaviest(); most && m_held.held(*most) * 2 > m_messageLimit)
        return *most;
    if (const auto most = m_heldBytes.heaviest(); most && m_heldBytes.held(*most) * 2 > m_byteLimit)
        return *most;
    return {};
}
