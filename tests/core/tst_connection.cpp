#include "errors.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// One accepted connection on loopback and the peer's end of it.
struct Pair {
    Pair()
    {
        int listener = listenOn(0);
        peer = connectTo(portOf(listener));
        accepted = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~Pair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    void closePeer()
    {
        ::close(peer);
        peer = -1;
    }
    void resetPeer()
    {
        linger abort { 1, 0 };
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        closePeer();
    }
    int peer = -1;
    int accepted = -1;
};

QList<QByteArray> receiveMessage(TCustomIpClient& client)
{
    QList<QByteArray> lines;
    for (QByteArray line = client.ReceiveLine("\r\n"); !line.isEmpty(); line = client.ReceiveLine("\r\n"))
        lines.append(line);
    return lines;
}

}

class tst_Connection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Sockets::startup(); }

    void receiveLine_data();
    void receiveLine();
    void lastLineThenEmpty();
    void byteLimitEndsTheMessage_data();
    void byteLimitEndsTheMessage();
    void idleLimitEndsTheMessage();
    void resetInMidLine();

    void sendLineWritesLineAndSeparator();
    void connectFailsWithoutError_data();
    void connectFailsWithoutError();
    void badPortTextLeavesTheSocketForDisconnect();
    void unansweredConnectGivesUp();
    void peerThatNeverReads();
};

void tst_Connection::receiveLine_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");

    using L = QList<QByteArray>;
    QTest::newRow("two lines") << L { "a\r\nb\r\n" } << L { "a", "b" };
    QTest::newRow("no bytes") << L {} << L {};
    QTest::newRow("only an empty line") << L { "\r\n" } << L {};
    QTest::newRow("second of three empty") << L { "a\r\n\r\nc\r\n" } << L { "a" };
    QTest::newRow("lone LF") << L { "a\nb\r\n" } << L { "a\nb" };
    QTest::newRow("lone CR") << L { "a\rb\r\n" } << L { "a\rb" };
    QTest::newRow("CR and LF in separate writes") << L { "ab\r", "\ncd\r\n" } << L { "ab", "cd" };
    QTest::newRow("CR then another byte") << L { "ab\r", "x\r\n" } << L { "ab\rx" };
    QTest::newRow("CR CR LF") << L { "ab\r\r\n" } << L { "ab\r" };
    QTest::newRow("byte by byte") << L { "a", "b", "\r", "\n", "c", "\r", "\n" } << L { "ab", "c" };
    QTest::newRow("line longer than any read")
        << L { QByteArray(300000, 'x') + "\r\n" } << L { QByteArray(300000, 'x') };
    QTest::newRow("last line without CR LF") << L { "a\r\nlast" } << L { "a", "last" };
    QTest::newRow("NUL and high bytes") << L { QByteArray("\0\x80\xff\r\n", 5) } << L { QByteArray("\0\x80\xff", 3) };
}

void tst_Connection::receiveLine()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    Pair pair;
    std::thread writer([&] {
        for (const QByteArray& chunk : chunks) {
            writeAll(pair.peer, chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::shutdown(pair.peer, SHUT_WR);
    });
    TCustomIpClient client(pair.accepted, "127.0.0.1", "1");
    const QList<QByteArray> received = receiveMessage(client);
    writer.join();
    QCOMPARE(received, lines);
}

void tst_Connection::lastLineThenEmpty()
{
    Pair pair;
    writeAll(pair.peer, "a\r\nlast");
    pair.closePeer();
    TCustomIpClient client(pair.accepted, "127.0.0.1", "1");
    QCOMPARE(client.ReceiveLine(), QByteArray("a"));
    QCOMPARE(client.ReceiveLine(), QByteArray("last"));
    QCOMPARE(client.ReceiveLine(), QByteArray());
    QCOMPARE(client.ReceiveLine(), QByteArray());
}

void tst_Connection::byteLimitEndsTheMessage_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("lines");

    using L = QList<QByteArray>;
    QTest::newRow("cut inside the second line") << qint64(8) << QByteArray("abc\r\ndefgh\r\n") << L { "abc", "def" };
    QTest::newRow("one long line") << qint64(10) << QByteArray("0123456789ABCDEF\r\n") << L { "0123456789" };
    QTest::newRow("message within the limit") << qint64(100) << QByteArray("abc\r\n") << L { "abc" };
}

void tst_Connection::byteLimitEndsTheMessage()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, lines);
    Pair pair;
    writeAll(pair.peer, sent); // the peer does not close: the limit alone ends it
    TCustomIpClient client(pair.accepted, "127.0.0.1", "1");
    client.setByteLimit(limit);
    // Where the limit ends the message, an idle limit long enough that a
    // message which waited for it would stand out; else it ends the message.
    client.setIdleTimeoutMs(sent.size() > limit ? 60000 : 500);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(receiveMessage(client), lines);
    const qint64 elapsed = clock.elapsed();
    qInfo("message read in %lld ms", elapsed);
    if (sent.size() > limit)
        QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
}

void tst_Connection::idleLimitEndsTheMessage()
{
    Pair pair;
    writeAll(pair.peer, "a\r\nb");
    TCustomIpClient client(pair.accepted, "127.0.0.1", "1");
    client.setIdleTimeoutMs(200);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(receiveMessage(client), (QList<QByteArray> { "a", "b" }));
    const qint64 elapsed = clock.elapsed();
    qInfo("a 200 ms idle limit ended the message after %lld ms", elapsed);
    // Not before the limit; after it, however loaded the machine, never for ever.
    QVERIFY2(elapsed >= 150, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
}

void tst_Connection::resetInMidLine()
{
    Pair pair;
    writeAll(pair.peer, "a\r\nb");
    TCustomIpClient client(pair.accepted, "127.0.0.1", "1");
    QCOMPARE(client.ReceiveLine(), QByteArray("a"));
    pair.resetPeer();
    const QByteArray rest = client.ReceiveLine();
    QVERIFY(rest == "b" || rest.isEmpty());
    QCOMPARE(client.ReceiveLine(), QByteArray());
}

void tst_Connection::sendLineWritesLineAndSeparator()
{
    RawListener listener;
    {
        TTcpClient client;
        client.RemoteHost = "127.0.0.1";
        client.RemotePort = QByteArray::number(listener.port());
        QVERIFY(client.Connect());
        QVERIFY(client.Connected());
        QCOMPARE(client.SendLine("\xcf\xf0\xe8\xe2\xe5\xf2", "\r\n"), qint64(8));
        QCOMPARE(client.SendLine("ok", "\r\n"), qint64(4));
        QCOMPARE(client.SendLine("", "\r\n"), qint64(2));
        client.Disconnect();
        QVERIFY(!client.Active());
        QCOMPARE(client.SendLine("late", "\r\n"), qint64(-1));
    }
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
    if (refusedPort) {
        int fd = listenOn(0);
        port = portOf(fd);
        ::close(fd);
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
    spin(50);
    QCOMPARE(listener.count(), 0);
}

void tst_Connection::badPortTextLeavesTheSocketForDisconnect()
{
    TTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = "566 ";
    QVERIFY_THROWS_EXCEPTION(EConvertError, client.Connect());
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
    const qint64 elapsed = clock.elapsed();
    client.Disconnect();
    qInfo("an unanswered connect gave up after %lld ms", elapsed);
    QVERIFY(!connected);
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
    for (int i = 0; i < 10000 && failed < 0; ++i) {
        if (client.SendLine(row, "\r\n") < 0)
            failed = i;
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY(failed > 0);
    clock.restart();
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
