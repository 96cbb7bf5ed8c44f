#include "deliveryroom.h"
#include "systemthread.h"
#include "testsupport.h"
#include "thread.h"

#include <QtTest>

#include <atomic>
#include <mutex>

using namespace TestSupport;

namespace {

std::mutex orderMutex;
QList<int> order;
std::atomic<int> freedThreads { 0 };

class Delivery : public TThread {
public:
    explicit Delivery(int number)
        : TThread(true)
        , m_number(number)
    {
        FreeOnTerminate = true;
    }
    ~Delivery() override { ++freedThreads; }

protected:
    void Execute() override
    {
        Synchronize([this] {
            std::lock_guard lock(orderMutex);
            order.append(m_number);
        });
    }

private:
    int m_number;
};

// Runs at its place in its sender's line.
class SenderDelivery : public TThread {
public:
    SenderDelivery(TDeliveryRoom::Ticket ticket, int place)
        : TThread(true)
        , m_ticket(std::move(ticket))
        , m_place(place)
    {
        FreeOnTerminate = true;
    }
    ~SenderDelivery() override { ++freedThreads; }

protected:
    void Execute() override
    {
        m_ticket.synchronize([this] {
            std::lock_guard lock(orderMutex);
            order.append(m_place);
        });
    }

private:
    TDeliveryRoom::Ticket m_ticket;
    int m_place;
};

// One sender's tickets, at places 1 to count, all with room.
std::vector<TDeliveryRoom::Ticket> ticketsOfOneSender(TDeliveryRoom& room, int count)
{
    std::vector<TDeliveryRoom::Ticket> tickets(1);
    for (int place = 1; place <= count; ++place)
        tickets.push_back(room.take(1, room.lineUp("10.0.0.1")));
    return tickets;
}

// Starts a delivery and waits until its call is queued or held for an
// earlier one; false if it was not within seconds.
bool startQueueing(TThread* thread, const TDeliveryRoom& room)
{
    const int before = Synchronizer::pending() + room.queueing();
    thread->Resume();
    QDeadlineTimer deadline(5000);
    while (Synchronizer::pending() + room.queueing() <= before) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Starts a thread and waits until its call waits; false if it did not within seconds.
bool startWaiting(TThread* thread)
{
    const int before = Synchronizer::pending();
    thread->Resume();
    QDeadlineTimer deadline(5000);
    while (Synchronizer::pending() <= before) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

class Failing : public TThread {
public:
    Failing() { FreeOnTerminate = true; }
    ~Failing() override { ++freedThreads; }

protected:
    void Execute() override
    {
        Synchronize([] { throw std::runtime_error("in the main thread"); });
        throw std::runtime_error("in the thread");
    }
};

// Queues deliveries one after another, so that their order is known; false
// if one was not queued within seconds.
bool queueInOrder(int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        if (!startWaiting(new Delivery(i)))
            return false;
    }
    return true;
}

// The priority of a thread started here, and of one that thread started.
struct Priorities {
    int started = -100;
    int startedByIt = -100;
};

void* recordPriority(void* into)
{
    *static_cast<int*>(into) = threadPriority();
    return nullptr;
}

void* recordAndStartAnother(void* into)
{
    auto* seen = static_cast<Priorities*>(into);
    seen->started = threadPriority();
    pthread_t other {};
    if (startSystemThread(&other, 256 * 1024, false, &recordPriority, &seen->startedByIt) == 0)
        pthread_join(other, nullptr);
    return nullptr;
}

int orderSize()
{
    std::lock_guard lock(orderMutex);
    return int(order.size());
}

}

class tst_Thread : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Synchronizer::attach(); }
    void init()
    {
        order.clear();
        freedThreads = 0;
    }
    void runsOldestFirstAndFreesItself();
    void onlyTheApplicationLoopRuns();
    void nestedLoopDefersUntilItEnds();
    void errorsEndTheThreadQuietly();
    void thousandsWaiting();
    void mainThreadCallRunsAtOnce();
    void oneSendersCallsRunInPlaceOrder_data();
    void oneSendersCallsRunInPlaceOrder();
    void threadsGiveTheWindowWay();
    void closeLetsWaitersGo(); // last: the queue stays closed
};

void tst_Thread::runsOldestFirstAndFreesItself()
{
    QVERIFY(queueInOrder(0, 5));
    QCOMPARE(orderSize(), 0);
    QVERIFY(waitUntil([] { return orderSize() == 5; }));
    QCOMPARE(order, (QList<int> { 0, 1, 2, 3, 4 }));
    QVERIFY(waitUntil([] { return freedThreads == 5; }));
}

void tst_Thread::onlyTheApplicationLoopRuns()
{
    QVERIFY(queueInOrder(0, 1));
    // Outside any event loop (level 0) nothing is delivered.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(orderSize(), 0);
    QVERIFY(waitUntil([] { return orderSize() == 1; }));
    QVERIFY(waitUntil([] { return freedThreads == 1; }));
}

void tst_Thread::nestedLoopDefersUntilItEnds()
{
    int seenInNestedLoop = -1;
    int pendingInNestedLoop = -1;
    bool queued = false;
    QTimer::singleShot(0, [&] {
        QEventLoop nested;
        QTimer::singleShot(0, [&] { queued = queueInOrder(0, 3); });
        QTimer::singleShot(300, [&] {
            seenInNestedLoop = orderSize();
            pendingInNestedLoop = Synchronizer::pending();
            nested.quit();
        });
        nested.exec();
    });
    QVERIFY(waitUntil([] { return orderSize() == 3; }));
    QVERIFY(queued);
    QCOMPARE(seenInNestedLoop, 0);
    QCOMPARE(pendingInNestedLoop, 3);
    QCOMPARE(order, (QList<int> { 0, 1, 2 }));
    // Each test leaves no thread behind to count in the next.
    QVERIFY(waitUntil([] { return freedThreads == 3; }));
}

void tst_Thread::errorsEndTheThreadQuietly()
{
    (new Failing)->Resume();
    QVERIFY(waitUntil([] { return freedThreads == 1; }));
}

void tst_Thread::thousandsWaiting()
{
    const int count = 2000;
    for (int i = 0; i < count; ++i)
        (new Delivery(i))->Resume();
    QVERIFY(waitUntil([&] { return orderSize() == count; }, 30000));
    QVERIFY(waitUntil([&] { return freedThreads == count; }, 5000));
}

// Background threads run a little below the window's thread, and one started
// by another does not sink further.
void tst_Thread::threadsGiveTheWindowWay()
{
    const int window = threadPriority();
    Priorities seen;
    pthread_t thread {};
    QCOMPARE(startSystemThread(&thread, 256 * 1024, false, &recordAndStartAnother, &seen), 0);
    pthread_join(thread, nullptr);
    const int expected = priorityBelow(window);
    QCOMPARE(seen.started, expected);
    QCOMPARE(seen.startedByIt, expected);
    QCOMPARE(threadPriority(), window);
}

void tst_Thread::mainThreadCallRunsAtOnce()
{
    // Waiting its turn would hang the main thread: its own call runs at once,
    // outside any event loop and ahead of the calls already waiting.
    QVERIFY(queueInOrder(0, 2));
    bool ran = false;
    Synchronizer::call([&] { ran = true; });
    QVERIFY(ran);
    QCOMPARE(orderSize(), 0);
    QCOMPARE(Synchronizer::pending(), 2);
    QVERIFY(waitUntil([] { return orderSize() == 2; }));
    QVERIFY(waitUntil([] { return freedThreads == 2; }));
}

void tst_Thread::oneSendersCallsRunInPlaceOrder_data()
{
    QTest::addColumn<QList<int>>("arrivals");
    QTest::addColumn<QList<int>>("cancelled");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("in order") << QList<int> { 1, 2, 3 } << QList<int> {} << QList<int> { 1, 2, 3 };
    QTest::newRow("backwards") << QList<int> { 3, 2, 1 } << QList<int> {} << QList<int> { 1, 2, 3 };
    QTest::newRow("a place given up in the middle")
        << QList<int> { 4, 2, 1 } << QList<int> { 3 } << QList<int> { 1, 2, 4 };
    QTest::newRow("the first given up") << QList<int> { 3, 2 } << QList<int> { 1 } << QList<int> { 2, 3 };
}

void tst_Thread::oneSendersCallsRunInPlaceOrder()
{
    QFETCH(QList<int>, arrivals);
    QFETCH(QList<int>, cancelled);
    QFETCH(QList<int>, expected);
    auto room = std::make_shared<TDeliveryRoom>(100, 1 << 20);
    std::vector<TDeliveryRoom::Ticket> tickets = ticketsOfOneSender(*room, int(arrivals.size() + cancelled.size()));
    for (int place : arrivals)
        QVERIFY(startQueueing(new SenderDelivery(std::move(tickets[size_t(place)]), place), *room));
    // A call held for an earlier place holds no other call back.
    QVERIFY(startWaiting(new Delivery(100)));
    QVERIFY(waitUntil([] { return order.contains(100); }));
    for (int place : cancelled)
        tickets[size_t(place)].release();
    QVERIFY(waitUntil([&] { return freedThreads == arrivals.size() + 1; }));
    order.removeAll(100);
    QCOMPARE(order, expected);
}

void tst_Thread::closeLetsWaitersGo()
{
    // Calls waiting in the queue, and one behind its sender's earlier
    // message, which goes once that message's ticket has.
    auto room = std::make_shared<TDeliveryRoom>(100, 1 << 20);
    std::vector<TDeliveryRoom::Ticket> tickets = ticketsOfOneSender(*room, 3);
    QVERIFY(queueInOrder(0, 3));
    QVERIFY(startQueueing(new SenderDelivery(std::move(tickets[2]), 2), *room));
    Synchronizer::close();
    tickets[1].release();
    QVERIFY(waitUntil([] { return freedThreads == 4; }, 2000));
    QCOMPARE(orderSize(), 0);
    QCOMPARE(Synchronizer::pending(), 0);
    (new Delivery(9))->Resume();
    (new SenderDelivery(std::move(tickets[3]), 3))->Resume();
    QVERIFY(waitUntil([] { return freedThreads == 6; }, 2000));
    QCOMPARE(orderSize(), 0);
}

QTEST_GUILESS_MAIN(tst_Thread)
#include "tst_thread.moc"
