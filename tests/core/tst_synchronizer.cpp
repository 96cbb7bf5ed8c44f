#include "synchronizer.h"
#include "testsupport.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace TestSupport;

// The main thread's queue of calls, filled behind a nested loop as behind a
// modal window and run once it ends.
class tst_Synchronizer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Synchronizer::attach(); }
    void queueBehindANestedLoop_data();
    void queueBehindANestedLoop();
};

void tst_Synchronizer::queueBehindANestedLoop_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("one slice's worth") << 32;
    QTest::newRow("one more") << 33;
    QTest::newRow("as many as the help window holds") << 2000;
}

// Every call runs once, in the order queued, however many slices and pauses
// the queue takes; between them the loop takes its turns, timers included.
void tst_Synchronizer::queueBehindANestedLoop()
{
    QFETCH(int, count);
    std::mutex lock;
    QList<int> ran;
    int ranWhenTheTimerFired = -1;
    std::vector<std::thread> callers;
    std::atomic<int> returned { 0 };
    QTimer::singleShot(0, [&] {
        QEventLoop nested;
        QTimer::singleShot(0, [&] {
            // One caller at a time, so that the order of the queue is known.
            for (int i = 0; i < count; ++i) {
                callers.emplace_back([&, i] {
                    Synchronizer::call([&, i] {
                        const std::lock_guard hold(lock);
                        ran.append(i);
                    });
                    ++returned;
                });
                QDeadlineTimer deadline(5000);
                while (Synchronizer::pending() <= i && !deadline.hasExpired())
                    std::this_thread::yield();
            }
            nested.quit();
        });
        nested.exec();
        // Due at once in the application's own loop, where the queue runs.
        QTimer::singleShot(0, [&] {
            const std::lock_guard hold(lock);
            ranWhenTheTimerFired = int(ran.size());
        });
    });
    QVERIFY(waitUntil([&] { return returned == count; }, 60000));
    for (auto& caller : callers)
        caller.join();
    QCOMPARE(Synchronizer::pending(), 0);
    QCOMPARE(ran.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(ran.at(i), i);
    QVERIFY(waitUntil([&] { return ranWhenTheTimerFired >= 0; }));
    if (count > 32)
        QVERIFY2(ranWhenTheTimerFired < count, qPrintable(QString::number(ranWhenTheTimerFired)));
}

QTEST_GUILESS_MAIN(tst_Synchronizer)
#include "tst_synchronizer.moc"
