/*
 * Drives TTcpClient over real loopback sockets through its normal course: set RemoteHost and
 * RemotePort, Connect, SendLine, Disconnect. Network failures are expected as return values, false
 * from Connect and -1 from SendLine, while port text that is not a number throws. The timed tests
 * check both directions: a hopeless connect fails early, and an unanswered connect or a stalled
 * send ends within a bound. Sockets::startup runs once, ahead of every test.
 */
#include "errors.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

using namespace TestSupport;

class tst_Connection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Sockets::startup(); }

    void sendLineWritesLineAndSeparator();
    void connectFailsWithoutError_data();
    void connectFailsWithoutError();
    void badPortTextLeavesTheSocketForDisconnect();
    void unansweredConnectGivesUp();
    void peerThatNeverReads();
};

void tst_Connection::sendLineWritesLineAndSeparator()
{
    // Declared outside the block so that it outlives the client and can still be asked what
    // arrived.
    RawListener listener;
    {
        TTcpClient client;
        client.RemoteHost = "127.0.0.1";
        client.RemotePort = QByteArray::number(listener.port());
        QVERIFY(client.Connect());
        QVERIFY(client.Connected());
        // The result counts the separator too: six letters and CR LF make 8, and an empty line
        // still sends 2.
        QCOMPARE(client.SendLine("\xcf\xf0\xe8\xe2\xe5\xf2", "\r\n"), qint64(8));
        QCOMPARE(client.SendLine("ok", "\r\n"), qint64(4));
        QCOMPARE(client.SendLine("", "\r\n"), qint64(2));
        client.Disconnect();
        QVERIFY(!client.Active());
        QCOMPARE(client.SendLine("late", "\r\n"), qint64(-1));
    }
    // The bytes arrive independently of this thread, and first() must not be called on an empty
    // list, so the test waits for the connection to be recorded.
    QVERIFY(waitUntil([&] { return listener.count() == 1; }));
    QCOMPARE(listener.messages().first(), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\nok\r\n\r\n"));
}

void tst_Connection::connectFailsWithoutError_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::newRow("refused port") << QByteArray("127.0.0.1") << true;
    QTest::newRow("empty host") << QByteArray("") << false;
    QTest::newRow("0.0.0.0") << QByteArray("0.0.0.0") << false;
    QTest::newRow("255.255.255.255") << QByteArray("255.255.255.255") << false;
    QTest::newRow("name starting with a digit") << QByteArray("1localhost") << false;
    // Not in /etc/hosts, and a label over 63 characters cannot become a DNS
    // query: the lookup fails here without asking any server.
    QTest::newRow("unknown name") << QByteArray(64, 'x') + ".example" << false;
}

void tst_Connection::connectFailsWithoutError()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, refusedPort);
    RawListener listener;
    quint16 port = listener.port();
    // The other rows keep the live listener's port, so their failure must come from the host. Here
    // a listener is opened just to obtain a port number and then closed, which leaves nobody
    // behind that port.
    if (refusedPort) {
        int fd = listenOn(0);
        port = portOf(fd);
        closePeer(fd);
    }
    TTcpClient client;
    client.RemoteHost = host;
    client.RemotePort = QByteArray::number(port);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!client.Connect());
    const qint64 elapsed = clock.elapsed();
    qInfo("the connect failed after %lld ms", elapsed);
    // At once, not after waiting out the limit for an unanswered connect.
    QVERIFY2(elapsed < TTcpClient::ConnectTimeoutMs * 9 / 10, qPrintable(QString::number(elapsed)));
    QVERIFY(!client.Connected());
    QCOMPARE(client.SendLine("a", "\r\n"), qint64(-1));
    client.Disconnect();
    QVERIFY(!client.Active());
    // The listener takes connections in turn: once it has the test's own,
    // it would have had any that the failed connect made.
    const int marker = connectTo(listener.port());
    QVERIFY(marker >= 0);
    closePeer(marker);
    QVERIFY(waitUntil([&] { return listener.count() > 0; }));
    // One is the marker itself; two would mean that the failed connect had reached the listener.
    QCOMPARE(listener.count(), 1);
}

void tst_Connection::badPortTextLeavesTheSocketForDisconnect()
{
    TTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = "566 ";
    QVERIFY_THROWS_EXCEPTION(EConvertError, client.Connect());
    // The exception leaves the client active but not connected, so a caller that catches it still
    // has to call Disconnect.
    QVERIFY(client.Active());
    QVERIFY(!client.Connected());
    client.Disconnect();
    QVERIFY(!client.Active());
}

void tst_Connection::unansweredConnectGivesUp()
{
    FullBacklog listener;
    TTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = QByteArray::number(listener.port());
    QElapsedTimer clock;
    clock.start();
    const bool connected = client.Connect();
    // Read before Disconnect, so that the time spent closing is not counted.
    const qint64 elapsed = clock.elapsed();
    client.Disconnect();
    qInfo("an unanswered connect gave up after %lld ms", elapsed);
    QVERIFY(!connected);
    // The lower bound shows that the client really waited, with a tenth allowed for imprecise
    // timers; the upper one catches a connect that hangs far beyond its limit.
    QVERIFY2(elapsed >= TTcpClient::ConnectTimeoutMs * 9 / 10, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
}

void tst_Connection::peerThatNeverReads()
{
    RawListener listener(false);
    TTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = QByteArray::number(listener.port());
    QVERIFY(client.Connect());
    const QByteArray row(1000, 'x');
    QElapsedTimer clock;
    clock.start();
    int failed = -1;
    // Each row is 1002 bytes with its separator, so the loop offers up to about 10 MB, meant to
    // overfill the socket buffers on both sides and make a send stall.
    for (int i = 0; i < 10000 && failed < 0; ++i) {
        if (client.SendLine(row, "\r\n") < 0)
            failed = i;
    }
    const qint64 elapsed = clock.elapsed();
    // Zero would mean that the very first line failed, and -1 that no send ever stalled; either
    // way the stall would not have been tested.
    QVERIFY(failed > 0);
    clock.restart();
    // Once a send has given up, the client must refuse further lines at once; otherwise a caller
    // with many rows left would wait out the limit for each.
    QCOMPARE(client.SendLine(row, "\r\n"), qint64(-1));
    const qint64 again = clock.elapsed();
    qInfo("a peer that never reads: the send gave up after %lld ms, the next at once after %lld ms", elapsed, again);
    QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
    // Without waiting out the stall limit a second time.
    QVERIFY2(again < TTcpClient::WriteStallTimeoutMs / 2, qPrintable(QString::number(again)));
    client.Disconnect();
}

QTEST_GUILESS_MAIN(tst_Connection)
#include "tst_connection.moc"
