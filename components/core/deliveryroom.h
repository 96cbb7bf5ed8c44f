#pragma once

#include "synchronizer.h"

#include <QtGlobal>

#include <QByteArray>
#include <condition_variable>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Room for messages that have been read and wait for the main thread, counted
// in messages and in bytes. A reader takes room before it hands a message on
// and, while there is none, waits; the room comes back when the message has
// been delivered. When room comes back, the waiter whose sender's address holds
// the least room goes first, the oldest among equals, so that a crowd from one
// address does not keep another's messages out, and one sender's messages keep
// their order. A message always fits into an empty room, however large, so
// that no reader waits for ever.
//
// One sender's messages get room in the order they lined up, whatever order
// their readers come to the room in. With the room, a message gets its place
// in the order of delivery: the main thread takes the messages in that order.
class TDeliveryRoom : public std::enable_shared_from_this<TDeliveryRoom> {
public:
    // A message's place in its sender's line, until it gets room or is destroyed.
    class Place {
    public:
        Place() = default;
        Place(Place&& other) noexcept = default;
        Place& operator=(Place&& other) noexcept;
        ~Place() { leave(); }
        explicit operator bool() const { return bool(m_room); }

    private:
        friend class TDeliveryRoom;
        void leave();
        std::shared_ptr<TDeliveryRoom> m_room;
        QByteArray m_address;
        quint64 m_number = 0;
    };

    // Holds the room of one message until it is destroyed or released, and
    // its place in the order of delivery until that is used or given up.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        explicit operator bool() const { return bool(m_room); }
        // Gives the room back; a place not yet used is given up.
        void release();
        // The sender's address the room was taken for.
        const QByteArray& address() const { return m_address; }
        // 1 for the first ticket the room granted, then 2, 3...; 0 once used.
        quint64 order() const { return m_order; }
        // Runs method on the main thread, as a synchronised call, once every
        // ticket granted before this one has run its own or gone; waits until
        // it has run. The room stays held.
        void synchronize(const std::function<void()>& method);

    private:
        friend class TDeliveryRoom;
        void leaveOrder();
        std::shared_ptr<TDeliveryRoom> m_room;
        qint64 m_bytes = 0;
        QByteArray m_address;
        quint64 m_order = 0;
    };

    TDeliveryRoom(int messageLimit, qint64 byteLimit);
    TDeliveryRoom(const TDeliveryRoom&) = delete;
    TDeliveryRoom& operator=(const TDeliveryRoom&) = delete;

    void setLimits(int messageLimit, qint64 byteLimit);
    // A place at the end of the address's line.
    Place lineUp(const QByteArray& address);
    // Blocks until the message fits and every message lined up before it from
    // its address has room or has left the line; an empty ticket once the room
    // is closed.
    Ticket take(qint64 bytes, Place place);
    // Lines up and takes at once.
    Ticket take(qint64 bytes, const QByteArray& address = QByteArray()) { return take(bytes, lineUp(address)); }
    // Lets every waiter go with an empty ticket, and every later one at once.
    void close();

    int messages() const;
    qint64 bytes() const;
    int waiting() const;
    // Whether a message waits for room, not merely for its turn behind one of
    // its sender's that has not come to the room yet.
    bool full() const;
    // The address that holds more than half of the room, in messages or in
    // bytes, while the room is full; empty when none does.
    QByteArray crowding() const;

private:
    struct Waiter {
        std::condition_variable turn;
        QByteArray address;
        quint64 place = 0;
        qint64 bytes = 0;
    };

    bool fits(qint64 bytes) const;
    // Under the lock.
    bool isFull() const;
    // The waiter whose turn it is, if any; under the lock.
    Waiter* next() const;
    // Under the lock.
    void wakeNext() const;
    void leave(const QByteArray& address, quint64 number);
    void giveBack(qint64 bytes, const QByteArray& address);

    mutable std::mutex m_mutex;
    std::deque<Waiter*> m_waiters;
    // Places of messages not yet given room, in the order they lined up.
    std::map<QByteArray, std::deque<quint64>> m_lines;
    quint64 m_lastPlace = 0;
    quint64 m_lastOrder = 0;
    Synchronizer::Lane m_lane;
    // Messages holding room, by their sender's address.
    struct Held {
        int messages = 0;
        qint64 bytes = 0;
    };
    std::map<QByteArray, Held> m_held;
    int m_messageLimit;
    qint64 m_byteLimit;
    int m_messages = 0;
    qint64 m_bytes = 0;
    bool m_closed = false;
};
