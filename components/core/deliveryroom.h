#pragma once

#include "deliverygate.h"
#include "shares.h"
#include "thread.h"

#include <QtGlobal>

#include <QByteArray>
#include <atomic>
#include <condition_variable>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Room for messages that have been read and wait for the main thread, counted
// in messages and in bytes. A reader takes room before it hands a message on
// and, while there is none, waits; the room comes back when the message has
// been delivered. When room comes back, the waiter whose sender holds the
// least room goes first, the longest waiting among equals (TShares), so that
// a crowd from one address does not keep another's messages out. A message
// always fits into an empty room, however large, so that no reader waits for
// ever.
//
// The one place that keeps one sender's order: each message has its place in
// its sender's line from where it was read (lineUp), and is held back until
// its sender's earlier ones have gone ahead, once for room and once more for
// the main thread's queue (Ticket::synchronize), whatever order their threads
// come in.
//
// A message with room waits here as data, its delivery thread suspended
// (Ticket::resumeInTurn), until it can go straight into the main thread's
// queue, its sender's earlier ones queued, and fewer than deliveryLimit
// delivery threads run (TDeliveryGate): thousands of messages behind a modal
// window wait on a few dozen threads.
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
        // 1 for the first ticket the room granted, then 2, 3...
        quint64 order() const { return m_order; }
        // Runs method on the main thread, as a synchronised call queued
        // once every earlier message of its sender has been queued or has
        // gone; waits until it has run. The room stays held.
        void synchronize(const std::function<void()>& method);
        // Takes the suspended thread that carries this ticket, and whose
        // Execute calls synchronize, and resumes it once its call can be
        // queued at once and a delivery thread is free. A start the system
        // refuses is tried again as the next delivery ends, or here every
        // RetryMs while none runs. Dropped, with its message, once the room
        // is closed.
        void resumeInTurn(std::unique_ptr<TThread> carrier);

    private:
        friend class TDeliveryRoom;
        std::shared_ptr<TDeliveryRoom> m_room;
        qint64 m_bytes = 0;
        QByteArray m_address;
        // Its place in its sender's line until it is queued; 0 then.
        quint64 m_number = 0;
        quint64 m_order = 0;
    };

    // Delivery threads that run at once, by default: with the listener's
    // reader and workers and the main thread well within 64 threads.
    static constexpr int DefaultDeliveryLimit = 32;
    static_assert(DefaultDeliveryLimit <= int(TThread::MaxParked), "an ended delivery would start a new thread");
    static constexpr int RetryMs = 100;

    TDeliveryRoom(int messageLimit, qint64 byteLimit, int deliveryLimit = DefaultDeliveryLimit);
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
    // Tickets waiting for an earlier message of their sender to be queued.
    int queueing() const;
    // Delivery threads resumed and not yet ended; suspended ones that wait.
    int delivering() const;
    int resting() const;
    // Whether a message waits for room, not merely for its turn behind one of
    // its sender's that has not come to the room yet.
    bool full() const;
    // While the room is full: past that bound the sender holding the most
    // gives way first, so this is the one holding the most messages (or
    // bytes), once it holds more than half of the room; empty otherwise.
    QByteArray crowding() const;

private:
    struct Waiter {
        std::condition_variable turn;
        QByteArray address;
        quint64 place = 0;
        qint64 bytes = 0;
    };
    struct Entry {
        quint64 number = 0;
        bool granted = false;
    };
    using Due = TDeliveryGate::Due;

    bool fits(qint64 bytes) const;
    // Under the lock.
    bool isFull() const;
    // The waiter whose turn it is, if any; under the lock.
    Waiter* next() const;
    // Under the lock: whose turn it is among the address's waiters.
    void relist(const QByteArray& address);
    // Under the lock.
    void wakeNext() const;
    void leave(const QByteArray& address, quint64 number);
    void waitToQueue(const QByteArray& address, quint64 number);
    void giveBack(qint64 bytes, const QByteArray& address);
    void rest(const QByteArray& address, quint64 number, std::unique_ptr<TThread> carrier);
    // Under the lock: tells the gate the address's first message not yet queued.
    void relistResting(const QByteArray& address);
    // Under the lock: the carriers whose turn it is, each to tell the room its end.
    std::vector<Due> takeDue();
    // Resumes them, unlocked; false if the system refused one, which rests
    // again. Closed, the carriers are dropped instead.
    bool resumeDue(std::vector<Due> due);
    // A delivery thread has ended, its OS thread ready for the next.
    void delivered(const QByteArray& address);

    mutable std::mutex m_mutex;
    // Waiters for room, by their place.
    std::map<quint64, Waiter*> m_waiters;
    // The waiter of each address whose turn for room it is.
    std::map<QByteArray, Waiter*> m_eligible;
    // Each sender's messages not yet queued for the main thread, in the order
    // they lined up; those before the first not granted hold room.
    std::map<QByteArray, std::deque<Entry>> m_lines;
    // Tickets waiting to be queued, by their place: only the one that comes
    // next is woken.
    std::map<quint64, std::condition_variable*> m_queueing;
    quint64 m_lastPlace = 0;
    quint64 m_lastOrder = 0;
    // Messages holding room, by sender; waiting: senders with a waiter whose turn it is.
    TShares<QByteArray> m_held;
    TShares<QByteArray> m_heldBytes;
    TDeliveryGate m_gate;
    // Wakes a thread that waits to try a refused start again, as the room closes.
    std::condition_variable m_retry;
    // Said once until a start succeeds again.
    std::atomic<bool> m_refused { false };
    int m_messageLimit;
    qint64 m_byteLimit;
    int m_messages = 0;
    qint64 m_bytes = 0;
    bool m_closed = false;
};
