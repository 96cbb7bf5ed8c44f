// What the listener reads off real connections: the lines as the wire gives
// them, however the bytes come, and where a limit cuts a message, what was
// read and one line of the log that says so.
#include "hostnames.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

#include <mutex>
#include <thread>

using namespace TestSupport;

namespace {

// Each message as its handler read it.
struct Recorder {
    explicit Recorder(TTcpServer& server)
    {
        server.OnAccept = [this](TTcpServer*, TCustomIpClient* client) {
            QList<QByteArray> lines;
            for (QByteArray line = client->ReceiveLine(); !line.isEmpty(); line = client->ReceiveLine())
                lines.append(line);
            std::lock_guard lock(mutex);
            messages.append(lines);
        };
    }
    int messageCount()
    {
        std::lock_guard lock(mutex);
        return int(messages.size());
    }
    std::mutex mutex;
    QList<QList<QByteArray>> messages;
};

quint16 openOnAnyPort(TTcpServer& server)
{
    server.SetLocalPort("0");
    server.SetActive(true);
    return server.Listening() ? server.boundPort() : 0;
}

// "127.0.0.1:port" of the connection's own end.
QString peerOf(int fd) { return QStringLiteral("127.0.0.1:%1").arg(portOf(fd)); }

}

class tst_Reading : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Sockets::startup();
        THostNameCache::program().setLookup(&loopbackNameOf);
    }
    void linesAsTheWireGivesThem_data();
    void linesAsTheWireGivesThem();
    void resetInMidLine();
    void aLimitCutsAndSaysSo_data();
    void aLimitCutsAndSaysSo();
};

void tst_Reading::linesAsTheWireGivesThem_data()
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
    QTest::newRow("empty line's CR LF in separate writes") << L { "ab\r\n\r", "\ncd\r\n" } << L { "ab" };
    QTest::newRow("CR then another byte") << L { "ab\r", "x\r\n" } << L { "ab\rx" };
    QTest::newRow("CR CR LF") << L { "ab\r\r\n" } << L { "ab\r" };
    QTest::newRow("byte by byte") << L { "a", "b", "\r", "\n", "c", "\r", "\n" } << L { "ab", "c" };
    QTest::newRow("line longer than any read")
        << L { QByteArray(300000, 'x') + "\r\n" } << L { QByteArray(300000, 'x') };
    QTest::newRow("last line without CR LF") << L { "a\r\nlast" } << L { "a", "last" };
    QTest::newRow("NUL and high bytes") << L { QByteArray("\0\x80\xff\r\n", 5) } << L { QByteArray("\0\x80\xff", 3) };
}

// Each chunk its own write, a little apart, so that the reader reads them apart.
void tst_Reading::linesAsTheWireGivesThem()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    QVERIFY(port > 0);
    QVERIFY(sendChunks(port, chunks, 5));
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    QCOMPARE(recorder.messages.first(), lines);
}

void tst_Reading::resetInMidLine()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    const int fd = connectTo(port);
    QVERIFY(fd >= 0);
    QVERIFY(writeAll(fd, "a\r\nb"));
    // Accepted and read before the reset: Windows' accept passes over a
    // connection reset while it waits in the queue.
    QVERIFY(waitUntil([&] { return readInFull(fd); }));
    resetPeer(fd);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    // What was read before the reset; a reset may drop what was not yet read.
    const QList<QByteArray> message = recorder.messages.first();
    QVERIFY2(message == (QList<QByteArray> { "a", "b" }) || message.isEmpty(), message.join('|').constData());
}

void tst_Reading::aLimitCutsAndSaysSo_data()
{
    QTest::addColumn<qint64>("byteLimit");
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("logged");

    using L = QList<QByteArray>;
    const qint64 mib = TTcpServer::DefaultByteLimit;
    const int minute = TTcpServer::DefaultIdleTimeoutMs;
    QTest::newRow("cut inside the second line") << qint64(8) << minute << QByteArray("abc\r\ndefgh\r\n")
                                                << L { "abc", "def" } << "cut PEER at 8 bytes, the limit of a message";
    QTest::newRow("one long line") << qint64(10) << minute << QByteArray("0123456789ABCDEF\r\n") << L { "0123456789" }
                                   << "cut PEER at 10 bytes, the limit of a message";
    QTest::newRow("the 1 MiB cap") << mib << minute << QByteArray(mib + 100, '\n') << L { QByteArray(mib, '\n') }
                                   << "cut PEER at 1048576 bytes, the limit of a message";
    QTest::newRow("the idle limit") << mib << 300 << QByteArray("a\r\nb") << L { "a", "b" }
                                    << "cut PEER after 300 ms without a byte";
    QTest::newRow("within the byte limit, the idle limit")
        << qint64(100) << 300 << QByteArray("abc\r\n") << L { "abc" } << "cut PEER after 300 ms without a byte";
    QTest::newRow("an empty line cuts nothing") << mib << minute << QByteArray("a\r\n\r\nb") << L { "a" } << QString();
}

// The peer keeps its connection open: only the limit, or the empty line, ends
// the message.
void tst_Reading::aLimitCutsAndSaysSo()
{
    QFETCH(qint64, byteLimit);
    QFETCH(int, idleMs);
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, logged);
    NetLog log;
    TTcpServer server;
    server.setByteLimit(byteLimit);
    server.setIdleTimeoutMs(idleMs);
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    const int fd = connectTo(port);
    QVERIFY(fd >= 0);
    const QString peer = peerOf(fd);
    // What the cut leaves unread may come back as a reset.
    writeAll(fd, sent);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }, 10000));
    closePeer(fd);
    QCOMPARE(recorder.messages.first(), lines);
    const QStringList expected
        = logged.isEmpty() ? QStringList() : QStringList { QString(logged).replace("PEER", peer) };
    QCOMPARE(log.about(peer), expected);
}

QTEST_GUILESS_MAIN(tst_Reading)
#include "tst_reading.moc"
