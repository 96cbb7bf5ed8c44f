// A worker thread that the system refuses is tried again, and the log names
// the system's error: this binary's pthread_create refuses the listener's
// workers (known by their stack size) a given number of times (refusedthreads.h).
#include "hostnames.h"
#include "refusedthreads.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <mutex>

using namespace TestSupport;

namespace {
constexpr std::size_t WorkerStackBytes = 256 * 1024;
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

QTEST_GUILESS_MAIN(tst_WorkerRetry)
#include "tst_workerretry.moc"
