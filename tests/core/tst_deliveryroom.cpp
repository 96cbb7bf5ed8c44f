#include "deliveryroom.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// What the delivery threads of one test did: the order they started in, the
// most that ran at once, those let go.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    QList<QByteArray> started;
    QSet<QByteArray> letGo;
    int running = 0;
    int mostRunning = 0;
    std::atomic<int> freed { 0 };

    QList<QByteArray> startedNow()
    {
        std::lock_guard lock(mutex);
        // Its own copy: a shared one, let go unlocked, would race the next append.
        QList<QByteArray> copy = started;
        copy.detach();
        return copy;
    }
    void letGoOf(const QByteArray& name)
    {
        std::lock_guard lock(mutex);
        letGo.insert(name);
        changed.notify_all();
    }
};

// A message's delivery thread: its call queued (no main thread runs it here),
// it holds its thread until let go.
class Carrier : public TThread {
public:
    Carrier(Deliveries& deliveries, QByteArray name)
        : m_deliveries(deliveries)
        , m_name(std::move(name))
    {
        FreeOnTerminate = true;
    }
    ~Carrier() override { ++m_deliveries.freed; }

    TDeliveryRoom::Ticket room;

protected:
    void Execute() override
    {
        room.synchronize([] {});
        std::unique_lock lock(m_deliveries.mutex);
        m_deliveries.started.append(m_name);
        m_deliveries.mostRunning = std::max(m_deliveries.mostRunning, ++m_deliveries.running);
        m_deliveries.changed.wait(lock, [this] { return m_deliveries.letGo.contains(m_name); });
        --m_deliveries.running;
    }

private:
    Deliveries& m_deliveries;
    QByteArray m_name;
};

// Each taken in the order given, named by its sender and its number there
// ("a1", "a2", "b1"), and handed to the room to be resumed in turn; each
// started, its call queued, or waiting before the next comes, so that the
// order is known.
QList<QByteArray> hand(TDeliveryRoom& room, Deliveries& deliveries, const QList<QByteArray>& senders)
{
    QList<QByteArray> names;
    QHash<QByteArray, int> counts;
    const int before = int(deliveries.startedNow().size()) + room.resting();
    for (const QByteArray& sender : senders) {
        const QByteArray name = sender + QByteArray::number(++counts[sender]);
        auto carrier = std::make_unique<Carrier>(deliveries, name);
        carrier->room = room.take(1, sender);
        TDeliveryRoom::Ticket& ticket = carrier->room;
        ticket.resumeInTurn(std::move(carrier));
        names.append(name);
        if (!waitFor([&] { return deliveries.startedNow().size() + room.resting() == before + names.size(); }))
            return {};
    }
    return names;
}

}

class tst_DeliveryRoom : public QObject {
    Q_OBJECT
private slots:
    void takesUntilFull_data();
    void takesUntilFull();
    void waitersGoInTheOrderTheyCame();
    void theAddressHoldingLeastGoesFirst();
    void oneSendersMessagesKeepTheirLine();
    void closingLetsEveryWaiterGo();
    void crowdingIsMoreThanHalfTheRoom_data();
    void crowdingIsMoreThanHalfTheRoom();
    void deliveryThreadsTakeTurns_data();
    void deliveryThreadsTakeTurns();
    void closingDropsTheWaitingDeliveries();
};

void tst_DeliveryRoom::takesUntilFull_data()
{
    QTest::addColumn<int>("messageLimit");
    QTest::addColumn<qint64>("byteLimit");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<int>("taken");
    QTest::newRow("message limit") << 3 << qint64(1 << 30) << QList<qint64> { 1, 1, 1, 1 } << 3;
    QTest::newRow("byte limit") << 100 << qint64(250) << QList<qint64> { 100, 100, 100 } << 2;
    QTest::newRow("exactly full") << 100 << qint64(300) << QList<qint64> { 100, 100, 100, 1 } << 3;
    QTest::newRow("larger than the room goes alone") << 100 << qint64(50) << QList<qint64> { 500, 1 } << 1;
}

// Takes in order on threads of their own; counts those that got room at once.
void tst_DeliveryRoom::takesUntilFull()
{
    QFETCH(int, messageLimit);
    QFETCH(qint64, byteLimit);
    QFETCH(QList<qint64>, sizes);
    QFETCH(int, taken);
    auto room = std::make_shared<TDeliveryRoom>(messageLimit, byteLimit);
    std::atomic<bool> giveBack { false };
    std::vector<std::thread> takers;
    for (int i = 0; i < sizes.size(); ++i) {
        takers.emplace_back([&, i] {
            TDeliveryRoom::Ticket ticket = room->take(sizes[i]);
            while (!giveBack)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        QVERIFY(waitFor([&] { return room->messages() + room->waiting() == i + 1; }));
    }
    QCOMPARE(room->messages(), taken);
    QCOMPARE(room->waiting(), int(sizes.size()) - taken);
    // Giving everything back lets the rest in, and they give back in turn.
    giveBack = true;
    for (auto& taker : takers)
        taker.join();
    QCOMPARE(room->waiting(), 0);
    QCOMPARE(room->messages(), 0);
    QCOMPARE(room->bytes(), qint64(0));
}

void tst_DeliveryRoom::waitersGoInTheOrderTheyCame()
{
    // One at a time, so that the order they get in is the order they record.
    auto room = std::make_shared<TDeliveryRoom>(1, 1 << 20);
    TDeliveryRoom::Ticket first = room->take(10);
    std::mutex mutex;
    QList<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; ++i) {
        waiters.emplace_back([&, i] {
            TDeliveryRoom::Ticket ticket = room->take(1);
            std::lock_guard lock(mutex);
            order.append(i);
        });
        QVERIFY(waitFor([&] { return room->waiting() == i + 1; }));
    }
    first.release();
    for (auto& waiter : waiters)
        waiter.join();
    QCOMPARE(order, (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));

    // A small message that would fit does not pass a large one that waits.
    room->setLimits(10, 1000);
    TDeliveryRoom::Ticket held = room->take(500);
    TDeliveryRoom::Ticket large;
    TDeliveryRoom::Ticket small;
    std::thread largeWaiter([&] { large = room->take(1000); });
    QVERIFY(waitFor([&] { return room->waiting() == 1; }));
    std::thread smallWaiter([&] { small = room->take(1); });
    QVERIFY(waitFor([&] { return room->waiting() == 2; }));
    QCOMPARE(room->messages(), 1);
    held.release();
    largeWaiter.join();
    QCOMPARE(room->bytes(), qint64(1000));
    QCOMPARE(room->waiting(), 1);
    large.release();
    smallWaiter.join();
    QCOMPARE(room->bytes(), qint64(1));
}

void tst_DeliveryRoom::theAddressHoldingLeastGoesFirst()
{
    auto room = std::make_shared<TDeliveryRoom>(3, 1 << 20);
    std::vector<TDeliveryRoom::Ticket> crowd;
    for (int i = 0; i < 3; ++i)
        crowd.push_back(room->take(1, "10.0.0.1"));
    std::mutex mutex;
    QList<QByteArray> order;
    std::vector<std::thread> waiters;
    const QList<QByteArray> comers { "10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.2" };
    std::vector<TDeliveryRoom::Ticket> granted(comers.size());
    for (int i = 0; i < comers.size(); ++i) {
        waiters.emplace_back([&, i] {
            TDeliveryRoom::Ticket ticket = room->take(1, comers[i]);
            std::lock_guard lock(mutex);
            granted[i] = std::move(ticket);
            order.append(comers[i] + "#" + QByteArray::number(i));
        });
        QVERIFY(waitFor([&] { return room->waiting() == i + 1; }));
    }
    // Each release lets one waiter in: the crowd's own wait while the others
    // hold less, and one address's waiters keep their order.
    const auto admitted = [&](int count) {
        return waitFor([&] {
            std::lock_guard lock(mutex);
            return order.size() == count;
        });
    };
    for (int i = 0; i < 3; ++i) {
        crowd[i].release();
        QVERIFY(admitted(i + 1));
    }
    for (int i : { 2, 3 }) {
        std::unique_lock lock(mutex);
        TDeliveryRoom::Ticket ticket = std::move(granted[i]);
        lock.unlock();
        ticket.release();
        QVERIFY(admitted(i == 2 ? 4 : 5));
    }
    for (auto& waiter : waiters)
        waiter.join();
    QCOMPARE(order, (QList<QByteArray> { "10.0.0.2#2", "10.0.0.3#3", "10.0.0.1#0", "10.0.0.2#4", "10.0.0.1#1" }));
}

void tst_DeliveryRoom::oneSendersMessagesKeepTheirLine()
{
    // Room for all: only the line holds a message back.
    auto room = std::make_shared<TDeliveryRoom>(100, 1 << 20);
    TDeliveryRoom::Place first = room->lineUp("10.0.0.1");
    TDeliveryRoom::Place second = room->lineUp("10.0.0.1");
    TDeliveryRoom::Place other = room->lineUp("10.0.0.2");
    TDeliveryRoom::Ticket secondTicket;
    std::thread secondTaker([&] { secondTicket = room->take(1, std::move(second)); });
    QVERIFY(waitFor([&] { return room->waiting() == 1; }));
    // Another sender's message is not held behind the line.
    TDeliveryRoom::Ticket otherTicket = room->take(1, std::move(other));
    QVERIFY(otherTicket);
    QCOMPARE(room->waiting(), 1);
    TDeliveryRoom::Ticket firstTicket = room->take(1, std::move(first));
    secondTaker.join();
    // The room grants in the sender's order.
    QCOMPARE(otherTicket.order(), quint64(1));
    QCOMPARE(firstTicket.order(), quint64(2));
    QCOMPARE(secondTicket.order(), quint64(3));
    // On to the main thread's queue in the sender's order too: the second
    // waits for the first, the other sender's for nobody.
    std::thread secondQueuer([&] { secondTicket.synchronize([] {}); });
    QVERIFY(waitFor([&] { return room->queueing() == 1; }));
    otherTicket.synchronize([] {});
    QCOMPARE(room->queueing(), 1);
    firstTicket.synchronize([] {});
    secondQueuer.join();
    QCOMPARE(room->queueing(), 0);

    // A message that leaves the line, its reading given up, holds nobody back.
    auto gone = std::make_unique<TDeliveryRoom::Place>(room->lineUp("10.0.0.1"));
    TDeliveryRoom::Place after = room->lineUp("10.0.0.1");
    TDeliveryRoom::Ticket afterTicket;
    std::thread afterTaker([&] { afterTicket = room->take(1, std::move(after)); });
    QVERIFY(waitFor([&] { return room->waiting() == 1; }));
    gone.reset();
    afterTaker.join();
    QCOMPARE(afterTicket.order(), quint64(4));
    QCOMPARE(room->messages(), 4);
}

void tst_DeliveryRoom::closingLetsEveryWaiterGo()
{
    auto room = std::make_shared<TDeliveryRoom>(1, 1 << 20);
    TDeliveryRoom::Ticket held = room->take(1);
    std::atomic<int> empty { 0 };
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { empty += !room->take(1); });
    QVERIFY(waitFor([&] { return room->waiting() == 3; }));
    room->close();
    for (auto& waiter : waiters)
        waiter.join();
    QCOMPARE(empty.load(), 3);
    QVERIFY(!room->take(1));
    // A ticket that outlives its owner's reference still gives its room back.
    std::weak_ptr<TDeliveryRoom> watch = room;
    room.reset();
    QVERIFY(!watch.expired());
    held.release();
    QVERIFY(watch.expired());
}

void tst_DeliveryRoom::crowdingIsMoreThanHalfTheRoom_data()
{
    QTest::addColumn<QList<QByteArray>>("holders");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("waiter");
    QTest::addColumn<QByteArray>("crowding");
    using A = QList<QByteArray>;
    // A room of 4 messages and 1,000 bytes; a waiter for room is larger than
    // what is left, a waiter for its turn stands behind its sender's place.
    QTest::newRow("three of four messages") << A { "a", "a", "a", "b" } << qint64(1) << "for room" << QByteArray("a");
    QTest::newRow("half is not more") << A { "a", "a", "b", "b" } << qint64(1) << "for room" << QByteArray();
    QTest::newRow("two of three held, two of four in the room")
        << A { "a", "a", "b" } << qint64(1) << "for room" << QByteArray();
    QTest::newRow("one message of most of the bytes") << A { "a" } << qint64(600) << "for room" << QByteArray("a");
    QTest::newRow("nobody waits") << A { "a", "a", "a", "a" } << qint64(1) << "" << QByteArray();
    QTest::newRow("a waiter for its turn, with room left")
        << A { "a", "a", "a" } << qint64(1) << "for its turn" << QByteArray();
}

void tst_DeliveryRoom::crowdingIsMoreThanHalfTheRoom()
{
    QFETCH(QList<QByteArray>, holders);
    QFETCH(qint64, bytes);
    QFETCH(QString, waiter);
    QFETCH(QByteArray, crowding);
    auto room = std::make_shared<TDeliveryRoom>(4, 1000);
    std::vector<TDeliveryRoom::Ticket> held;
    for (const QByteArray& address : holders)
        held.push_back(room->take(bytes, address));
    // Lined up before the waiter for its turn, and never come.
    TDeliveryRoom::Place earlier = room->lineUp("a");
    std::thread waiting;
    if (waiter == "for room") {
        waiting = std::thread([&] { room->take(1000, "c"); });
    } else if (waiter == "for its turn") {
        waiting = std::thread([&] { room->take(1, "a"); });
    }
    QVERIFY(waitFor([&] { return room->waiting() == (waiter.isEmpty() ? 0 : 1); }));
    QCOMPARE(room->full(), waiter == "for room");
    QCOMPARE(room->crowding(), crowding);
    held.clear();
    earlier = {};
    if (waiting.joinable())
        waiting.join();
}

void tst_DeliveryRoom::deliveryThreadsTakeTurns_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<QByteArray>>("senders");
    QTest::addColumn<QList<QByteArray>>("started");
    using L = QList<QByteArray>;
    // Each time, the delivery that started first is let go: its thread goes
    // to the sender with the fewest running whose next message can be queued,
    // the one that has waited longest among equals; a sender's own go in order.
    QTest::newRow("one at a time, the longest waiting first")
        << 1 << L { "a", "a", "b", "c" } << L { "a1", "a2", "b1", "c1" };
    QTest::newRow("the fewest running before the longest waiting")
        << 3 << L { "a", "a", "a", "a", "b" } << L { "a1", "a2", "a3", "b1", "a4" };
    QTest::newRow("three senders, two threads")
        << 2 << L { "a", "a", "a", "b", "b", "c" } << L { "a1", "a2", "b1", "a3", "b2", "c1" };
    QTest::newRow("room for all") << 8 << L { "a", "b", "a" } << L { "a1", "b1", "a2" };
}

void tst_DeliveryRoom::deliveryThreadsTakeTurns()
{
    QFETCH(int, limit);
    QFETCH(QList<QByteArray>, senders);
    QFETCH(QList<QByteArray>, started);
    auto room = std::make_shared<TDeliveryRoom>(100, 1 << 20, limit);
    Deliveries deliveries;
    const QList<QByteArray> names = hand(*room, deliveries, senders);
    QCOMPARE(names.size(), senders.size());
    const int count = int(names.size());
    const int atOnce = std::min(limit, count);
    QVERIFY(waitFor([&] { return deliveries.startedNow().size() == atOnce; }));
    // The rest wait as data, not on threads.
    QCOMPARE(room->delivering(), atOnce);
    QCOMPARE(room->resting(), count - atOnce);
    for (int i = 0; i < count; ++i) {
        deliveries.letGoOf(started.value(i));
        QVERIFY(waitFor([&] { return deliveries.startedNow().size() == std::min(count, atOnce + i + 1); }));
        QVERIFY(room->delivering() <= limit);
    }
    QVERIFY(waitFor([&] { return deliveries.freed == count && room->delivering() == 0; }));
    QCOMPARE(deliveries.startedNow(), started);
    QCOMPARE(deliveries.mostRunning, atOnce);
    QCOMPARE(room->resting(), 0);
    QCOMPARE(room->messages(), 0);
}

void tst_DeliveryRoom::closingDropsTheWaitingDeliveries()
{
    auto room = std::make_shared<TDeliveryRoom>(100, 1 << 20, 1);
    Deliveries deliveries;
    QCOMPARE(hand(*room, deliveries, { "a", "a", "b" }).size(), 3);
    QCOMPARE(deliveries.startedNow().size(), 1);
    QCOMPARE(room->resting(), 2);
    // Nothing would show them: they go with their room, the running one ends as it would.
    room->close();
    QCOMPARE(room->resting(), 0);
    QCOMPARE(deliveries.freed.load(), 2);
    QCOMPARE(room->messages(), 1);
    // One that comes later goes at once.
    auto late = std::make_unique<Carrier>(deliveries, "c1");
    late->room = room->take(1, "c");
    TDeliveryRoom::Ticket& ticket = late->room;
    ticket.resumeInTurn(std::move(late));
    QCOMPARE(deliveries.freed.load(), 3);
    deliveries.letGoOf("a1");
    QVERIFY(waitFor([&] { return deliveries.freed == 3 + 1 && room->delivering() == 0; }));
    QCOMPARE(deliveries.startedNow(), QList<QByteArray> { "a1" });
    QCOMPARE(room->messages(), 0);
}

QTEST_GUILESS_MAIN(tst_DeliveryRoom)
#include "tst_deliveryroom.moc"
