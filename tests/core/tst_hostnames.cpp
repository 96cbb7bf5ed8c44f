/*
 * Checks THostNameCache against a fake name server whose answers can be held back and whose calls
 * are counted. Tests set a delay for an address, ask through nameOf() or prefetch(), and judge the
 * cache by the answer, the time it took and the number of lookups that reached the fake. The fake
 * is shared with the lookup function, since the cache's threads may still be in it when a test
 * ends. Tests with long delays open the gate with release() so that those threads finish soon. The
 * last test asks the program's own cache instead.
 */
#include "hostnames.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A name server of the test's own: each answer waits until the gate opens or
// the address's delay has passed, and every call is counted.
struct FakeServer {
    // Guards the gate and both maps; the counters are atomic, so that tests can poll them without
    // it.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::map<QByteArray, std::chrono::milliseconds> delays;
    std::map<QByteArray, QByteArray> names;
    std::atomic<int> calls { 0 };
    std::atomic<int> running { 0 };
    std::atomic<int> mostRunning { 0 };

    // Runs on the threads of the cache, several at once if it allows that. An address without a
    // delay is answered right away, one without a name with an empty text.
    QByteArray lookUp(const QByteArray& address)
    {
        ++calls;
        const int now = ++running;
        // Raises the maximum without a lock. With now at 3 and most at 2, 3 is stored; if another
        // thread has stored 4 meanwhile, the exchange fails, loads 4 into most, and the loop ends.
        for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) { }
        std::unique_lock lock(mutex);
        const auto delay = delays.count(address) ? delays[address] : 0ms;
        // The wait gives up the mutex, so other lookups can come in and release() can open the
        // gate. An open gate ends the wait before its delay, and later lookups do not wait at all.
        opened.wait_for(lock, delay, [this] { return open; });
        --running;
        return names.count(address) ? names[address] : QByteArray();
    }
    // The fake outlives the test on the cache's threads: it keeps texts of its own.
    void delay(const QByteArray& address, std::chrono::milliseconds wait)
    {
        std::lock_guard lock(mutex);
        delays[QByteArray(address.constData(), address.size())] = wait;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// The cache's threads outlive it: they must find the server still there.
std::shared_ptr<FakeServer> server()
{
    auto fake = std::make_shared<FakeServer>();
    fake->names = { { "10.0.0.1", "friend" }, { "10.0.0.2", "late" } };
    return fake;
}

THostNameCache::Lookup lookupOn(const std::shared_ptr<FakeServer>& fake)
{
    // The function holds a share of the fake by value, so each copy of it keeps the fake alive.
    return [fake](const QByteArray& address) { return fake->lookUp(address); };
}

THostNameCache::Limits shortLimits()
{
    // Short enough to wait out in a test. The two lifetimes differ so that a name and the lack of
    // one can be told apart by when they are asked for again.
    THostNameCache::Limits limits;
    limits.deadline = 200ms;
    limits.nameLifetime = 600ms;
    limits.noNameLifetime = 300ms;
    return limits;
}

// Polls every millisecond for up to ten seconds. The condition is asked once more at the end, so
// one that came true during the last sleep still counts.
bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000)
        std::this_thread::sleep_for(1ms);
    return condition();
}

qint64 timed(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.elapsed();
}

}

class tst_HostNames : public QObject {
    Q_OBJECT
private slots:
    void answersAndDeadline_data();
    void answersAndDeadline();
    void lateAnswerServesTheNextMessage();
    void prefetchLeavesOnlyTheRestOfTheDeadline();
    void answersAreRememberedForTheirLifetime_data();
    void answersAreRememberedForTheirLifetime();
    void oneLookupPerAddress();
    void fewLookupsInAll();
    void aCrowdBeyondTheQueueGetsNoNameAtOnce();
    void destroyedWhileALookupRuns();
    void programCacheUsesTheSystemResolver();
};

void tst_HostNames::answersAndDeadline_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("name at once") << QByteArray("10.0.0.1") << 0 << QByteArray("friend");
    QTest::newRow("name in time") << QByteArray("10.0.0.1") << 50 << QByteArray("friend");
    QTest::newRow("no name") << QByteArray("10.0.0.9") << 0 << QByteArray();
    // The answer would take 5,000 ms and the deadline is 200 ms: nameOf() must come back empty
    // long before, and the bound of 2,000 ms below leaves a slow machine some slack.
    QTest::newRow("server silent past the deadline") << QByteArray("10.0.0.1") << 5000 << QByteArray();
}

void tst_HostNames::answersAndDeadline()
{
    QFETCH(QByteArray, address);
    QFETCH(int, delayMs);
    QFETCH(QByteArray, name);
    auto fake = server();
    fake->delay(address, std::chrono::milliseconds(delayMs));
    THostNameCache cache(lookupOn(fake), shortLimits());
    QByteArray answer;
    const qint64 waited = timed([&] { answer = cache.nameOf(address); });
    qInfo("waited %lld ms for %s", waited, address.constData());
    QCOMPARE(answer, name);
    // Gives up at the deadline, never waits for the server.
    QVERIFY(waited < 2000);
    fake->release();
}

// The first question gives up after 200 ms, the answer comes after 500 ms. It must be kept all the
// same, so that the second question needs neither a wait nor another lookup.
void tst_HostNames::lateAnswerServesTheNextMessage()
{
    auto fake = server();
    fake->delay("10.0.0.2", 500ms);
    THostNameCache cache(lookupOn(fake), shortLimits());
    QCOMPARE(cache.nameOf("10.0.0.2"), QByteArray());
    // Nothing is running before the lookup has begun either, so the call count is needed to tell
    // finished from not yet started.
    QVERIFY(waitFor([&] { return fake->running == 0 && fake->calls == 1; }));
    QByteArray answer;
    const qint64 waited = timed([&] { answer = cache.nameOf("10.0.0.2"); });
    QCOMPARE(answer, QByteArray("late"));
    QCOMPARE(fake->calls.load(), 1);
    qInfo("the next message waited %lld ms", waited);
    QVERIFY(waited < 100);
}

void tst_HostNames::prefetchLeavesOnlyTheRestOfTheDeadline()
{
    auto fake = server();
    fake->delay("10.0.0.9", 5000ms);
    THostNameCache cache(lookupOn(fake), shortLimits());
    cache.prefetch("10.0.0.9");
    std::this_thread::sleep_for(300ms); // the message is read meanwhile
    const qint64 waited = timed([&] { QCOMPARE(cache.nameOf("10.0.0.9"), QByteArray()); });
    qInfo("waited %lld ms after a read longer than the deadline", waited);
    // The deadline counts from the prefetch and passed during the 300 ms sleep. A deadline begun
    // anew by nameOf() would take 200 ms and miss this bound.
    QVERIFY(waited < 100);
    fake->release();
}

void tst_HostNames::answersAreRememberedForTheirLifetime_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("lifetimeMs");
    QTest::newRow("a name") << QByteArray("10.0.0.1") << QByteArray("friend") << 600;
    QTest::newRow("no name") << QByteArray("10.0.0.9") << QByteArray() << 300;
}

void tst_HostNames::answersAreRememberedForTheirLifetime()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, name);
    QFETCH(int, lifetimeMs);
    auto fake = server();
    THostNameCache cache(lookupOn(fake), shortLimits());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(cache.nameOf(address), name);
    QCOMPARE(cache.nameOf(address), name);
    // On a slow machine the answer may have expired between the two questions, so the single
    // lookup is checked only if both came within half the lifetime.
    if (clock.elapsed() < lifetimeMs / 2)
        QCOMPARE(fake->calls.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetimeMs + 50));
    QCOMPARE(cache.nameOf(address), name);
    QCOMPARE(fake->calls.load(), 2);
}

void tst_HostNames::oneLookupPerAddress()
{
    auto fake = server();
    fake->delay("10.0.0.1", 5000ms);
    THostNameCache::Limits limits = shortLimits();
    // Longer than usual, so that the askers are still waiting when the gate opens instead of
    // giving up empty.
    limits.deadline = 2000ms;
    THostNameCache cache(lookupOn(fake), limits);
    std::vector<std::thread> askers;
    std::atomic<int> named { 0 };
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&] { named += cache.nameOf("10.0.0.1") == "friend"; });
    QVERIFY(waitFor([&] { return fake->calls == 1; }));
    // Time for the other askers to arrive, and for a second lookup to show itself if they caused
    // one.
    std::this_thread::sleep_for(50ms);
    fake->release();
    for (auto& asker : askers)
        asker.join();
    QCOMPARE(fake->calls.load(), 1);
    QCOMPARE(named.load(), 8);
}

// With three threads, three lookups wait at the gate and the other 47 addresses are queued.
// Opening the gate lets all 50 through, still no more than three at a time.
void tst_HostNames::fewLookupsInAll()
{
    auto fake = server();
    THostNameCache::Limits limits = shortLimits();
    limits.lookupThreads = 3;
    THostNameCache cache(lookupOn(fake), limits);
    for (int i = 0; i < 50; ++i) {
        const QByteArray address = "10.1.0." + QByteArray::number(i);
        fake->delay(address, 5000ms);
        cache.prefetch(address);
    }
    QVERIFY(waitFor([&] { return fake->running == 3; }));
    std::this_thread::sleep_for(50ms);
    QCOMPARE(fake->mostRunning.load(), 3);
    fake->release();
    QVERIFY(waitFor([&] { return fake->calls == 50; }));
    QCOMPARE(fake->mostRunning.load(), 3);
}

// One address is being looked up, four are queued, and the other 15 of the 20 are turned away. An
// address that comes then must get its empty answer at once, not after the deadline of 3,000 ms.
void tst_HostNames::aCrowdBeyondTheQueueGetsNoNameAtOnce()
{
    auto fake = server();
    THostNameCache::Limits limits = shortLimits();
    limits.lookupThreads = 1;
    limits.queuedAddresses = 4;
    limits.deadline = 3000ms;
    THostNameCache cache(lookupOn(fake), limits);
    for (int i = 0; i < 20; ++i) {
        const QByteArray address = "10.2.0." + QByteArray::number(i);
        fake->delay(address, 5000ms);
        cache.prefetch(address);
        // The thread takes the first from the queue: until it has, the queue
        // would have room for one more of the crowd, or for the address below.
        if (i == 0)
            QVERIFY(waitFor([&] { return fake->running == 1; }));
    }
    // The fake would name this address without delay, so an empty answer shows that it was not
    // looked up.
    fake->delay("10.0.0.1", 0ms);
    const qint64 waited = timed([&] { QCOMPARE(cache.nameOf("10.0.0.1"), QByteArray()); });
    qInfo("an address past the queue waited %lld ms", waited);
    QVERIFY(waited < 1000);
    fake->release();
    // Once the crowd has gone, the address is looked up again.
    // The one running and the four queued; the rest were never looked up.
    QVERIFY(waitFor([&] { return fake->running == 0 && fake->calls >= 4; }));
    // Time for a lookup beyond the expected five to show itself before the count is checked.
    std::this_thread::sleep_for(100ms);
    QVERIFY(fake->calls <= 5);
    // Being turned away is not remembered as having no name: the address gets its lookup now that
    // the queue has room.
    QCOMPARE(cache.nameOf("10.0.0.1"), QByteArray("friend"));
}

void tst_HostNames::destroyedWhileALookupRuns()
{
    auto fake = server();
    fake->delay("10.0.0.1", 5000ms);
    {
        // nameOf() gives up after 200 ms, so the cache is destroyed while its lookup still waits
        // at the gate. That thread must be able to finish without the cache.
        THostNameCache cache(lookupOn(fake), shortLimits());
        QCOMPARE(cache.nameOf("10.0.0.1"), QByteArray());
    }
    fake->release();
    QVERIFY(waitFor([&] { return fake->running == 0; }));
    // The threads let their share of the fake go as they end.
    QVERIFY(waitFor([&] { return fake.use_count() == 1; }));
}

void tst_HostNames::programCacheUsesTheSystemResolver()
{
    // /etc/hosts answers for loopback: no name server is asked.
    QCOMPARE(THostNameCache::program().nameOf("127.0.0.1"), QByteArray("localhost"));
    // Text that is no address gets the same empty answer as an address without a name.
    QCOMPARE(THostNameCache::program().nameOf("not an address"), QByteArray());
}

QTEST_GUILESS_MAIN(tst_HostNames)
#include "tst_hostnames.moc"
