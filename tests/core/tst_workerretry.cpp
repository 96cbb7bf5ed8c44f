// A worker thread that the system refuses is tried again, and the log names
// the system's error: this binary's pthread_create refuses the listener's
// workers, or the deliveries here (each known by its stack size), a given
// number of times (refusedthreads.h).
#include "deliveryroom.h"
#include "hostnames.h"
#include "refusedthreads.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

using namespace TestSupport;

namespace {

constexpr std::size_t WorkerStackBytes = 256 * 1024;
// Not the default: such a thread is not parked, so each start asks the system.
constexpr std::size_t DeliveryStackBytes = 96 * 1024;

class Delivery : public TThread {
public:
    explicit Delivery(std::atomic<int>& delivered)
        : m_delivered(delivered)
    {
        FreeOnTerminate = true;
        setStackBytes(DeliveryStackBytes);
    }
    TDeliveryRoom::Ticket room;

protected:
    void Execute() override
    {
        room.synchronize([] {});
        ++m_delivered;
    }

private:
    std::atomic<int>& m_delivered;
};

}

class tst_WorkerRetry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Sockets::startup();
        THostNameCache::program().setLookup(&loopbackNameOf);
        // Remembered from now on: no lookup thread, with the workers' stack
        // size, starts as the message comes.
        THostNameCache::program().nameOf("127.0.0.1");
    }
    void cleanup() { refuseThreads(WorkerStackBytes, 0); }
    void aRefusedWorkerIsTriedAgain_data();
    void aRefusedWorkerIsTriedAgain();
    void aRefusedDeliveryIsTriedAgain_data();
    void aRefusedDeliveryIsTriedAgain();
};

void tst_WorkerRetry::aRefusedWorkerIsTriedAgain_data()
{
    QTest::addColumn<int>("refusals");
    QTest::newRow("refused once") << 1;
    QTest::newRow("refused five times") << 5;
}

// One message, and no other connection that would start a worker: only the
// retry serves it.
void tst_WorkerRetry::aRefusedWorkerIsTriedAgain()
{
    QFETCH(int, refusals);
    NetLog warnings({ QtWarningMsg });
    TTcpServer server;
    std::mutex mutex;
    QList<QByteArray> served;
    server.OnAccept = [&](TTcpServer*, TCustomIpClient* client) {
        const QByteArray line = client->ReceiveLine();
        std::lock_guard lock(mutex);
        served.append(line);
    };
    server.SetLocalPort("0");
    server.SetActive(true);
    QVERIFY(server.Listening());
    refuseThreads(WorkerStackBytes, refusals);
    QVERIFY(sendMessage(server.boundPort(), "a\r\n"));
    QVERIFY(waitUntil([&] {
        std::lock_guard lock(mutex);
        return served.size() == 1;
    }));
    QCOMPARE(refusalsLeft(), 0);
    QCOMPARE(served.first(), QByteArray("a"));
    // Once for the whole run of refusals, with the system's own words.
    QCOMPARE(warnings.lines(),
        QStringList { QStringLiteral("the system refuses a worker thread (%1): trying again every 100 ms")
                          .arg(QString::fromLocal8Bit(std::strerror(EAGAIN))) });
}

void tst_WorkerRetry::aRefusedDeliveryIsTriedAgain_data()
{
    QTest::addColumn<int>("refusals");
    QTest::newRow("refused once") << 1;
    QTest::newRow("refused five times") << 5;
}

// A message handed on while no delivery runs, nothing else that would try
// again: the worker that hands it on does, and its message is not lost.
void tst_WorkerRetry::aRefusedDeliveryIsTriedAgain()
{
    QFETCH(int, refusals);
    NetLog warnings({ QtWarningMsg });
    auto room = std::make_shared<TDeliveryRoom>(10, 1 << 20);
    std::atomic<int> delivered { 0 };
    refuseThreads(DeliveryStackBytes, refusals);
    std::thread worker([&] {
        auto delivery = std::make_unique<Delivery>(delivered);
        delivery->room = room->take(1, "127.0.0.1");
        TDeliveryRoom::Ticket& ticket = delivery->room;
        ticket.resumeInTurn(std::move(delivery));
    });
    worker.join();
    QVERIFY(waitUntil([&] { return delivered == 1 && room->messages() == 0 && room->delivering() == 0; }));
    QCOMPARE(refusalsLeft(), 0);
    QCOMPARE(warnings.lines(),
        QStringList { QStringLiteral("the system refuses a delivery thread (%1): trying again every 100 ms")
                          .arg(QString::fromLocal8Bit(std::strerror(EAGAIN))) });
}

QTEST_GUILESS_MAIN(tst_WorkerRetry)
#include "tst_workerretry.moc"
