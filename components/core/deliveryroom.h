#pragma once

#include <QtGlobal>

#include <QByteArray>
#include <condition_variable>

#include <deque>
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
class TDeliveryRoom : public std::enable_shared_from_this<TDeliveryRoom> {
public:
    // Holds the room of one message until it is destroyed or released.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        explicit operator bool() const { return bool(m_room); }
        void release();

    private:
        friend class TDeliveryRoom;
        std::shared_ptr<TDeliveryRoom> m_room;
        qint64 m_bytes = 0;
        QByteArray m_address;
    };

    TDeliveryRoom(int messageLimit, qint64 byteLimit);
    TDeliveryRoom(const TDeliveryRoom&) = delete;
    TDeliveryRoom& operator=(const TDeliveryRoom&) = delete;

    void setLimits(int messageLimit, qint64 byteLimit);
    // Blocks until the message fits; an empty ticket once the room is closed.
    Ticket take(qint64 bytes, const QByteArray& address = QByteArray());
    // Lets every waiter go with an empty ticket, and every later one at once.
    void close();

    int messages() const;
    qint64 bytes() const;
    int waiting() const;

private:
    struct Waiter {
        std::condition_variable turn;
        QByteArray address;
    };

    bool fits(qint64 bytes) const;
    // The waiter whose turn it is; under the lock, with waiters.
    Waiter* next() const;
    void giveBack(qint64 bytes, const QByteArray& address);

    mutable std::mutex m_mutex;
    std::deque<Waiter*> m_waiters;
    // Messages holding room, by their sender's address.
    std::map<QByteArray, int> m_held;
    int m_messageLimit;
    qint64 m_byteLimit;
    int m_messages = 0;
    qint64 m_bytes = 0;
    bool m_closed = false;
};
