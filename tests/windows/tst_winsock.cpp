// The Windows twins of the platform layer, under Wine: Winsock's listener and
// client against peers of Qt Network, the system's code pages, the lookup's
// deadline and the threads' priority.
#include "codepage.h"
#include "hostlookup.h"
#include "sockets.h"
#include "systemthread.h"
#include "tcpclient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>

namespace {

// Takes the server's accept handler and stores, for each client, the lines read up to the first
// empty one. ReceiveLine() also comes back empty once a peer has closed, so a peer that says
// nothing leaves an empty list when it goes.
struct Recorder {
    explicit Recorder(TTcpServer& server)
    {
        server.OnAccept = [this](TTcpServer*, TCustomIpClient* client) {
            QList<QByteArray> lines;
            for (QByteArray line = client->ReceiveLine(); !line.isEmpty(); line = client->ReceiveLine())
                lines.append(line);
            // Locked only after the reading, which can wait long on a silent peer; count() and
            // other clients' handlers are not held up meanwhile. Host and lines go in under one
            // lock, so a counted message has its host too.
            std::lock_guard lock(mutex);
            hosts.append(client->RemoteHost());
            messages.append(lines);
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(messages.size());
    }
    std::mutex mutex;
    QList<QList<QByteArray>> messages;
    QList<QByteArray> hosts;
};

// Port 0 lets the system choose a free one, and boundPort() tells which. A result of 0 means the
// server is not listening, which callers check first.
quint16 openOnAnyPort(TTcpServer& server)
{
    server.LocalHost = "127.0.0.1";
    server.SetLocalPort("0");
    server.SetActive(true);
    return server.Listening() ? server.boundPort() : 0;
}

// Looks every 10 ms. QTest::qWait keeps events running between looks, and the condition is tried
// at least once, even with a timeout of 0.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

}

// Each socket test opens a server or probe of its own on a port the system chooses, so the tests
// share nothing but the Winsock start.
class tst_Winsock : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots, so Winsock is up before the first of them opens a
    // socket.
    void initTestCase() { QVERIFY(Sockets::startup()); }
    void listenerReadsAMessage();
    void listenerReadsAFriendBehindSilentPeers();
    void clientDeliversToAListener();
    void clientRefused();
    void codePages_data();
    void codePages();
    void theThreadsCodePage();
    void lookupKeepsItsDeadline_data();
    void lookupKeepsItsDeadline();
    void threadsRunBelowTheWindow();
};

void tst_Winsock::listenerReadsAMessage()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    QVERIFY(port > 0);
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(peer.waitForConnected(5000));
    peer.write("a\r\nb\r\n");
    QVERIFY(peer.waitForBytesWritten(5000));
    // No empty line was sent, so it is this close that ends the message.
    peer.disconnectFromHost();
    QVERIFY(waitUntil([&] { return recorder.count() == 1; }));
    QCOMPARE(recorder.messages.first(), (QList<QByteArray> { "a", "b" }));
    QCOMPARE(recorder.hosts.first(), QByteArray("127.0.0.1"));
}

// Readiness over many sockets: peers that say nothing hold up no one.
void tst_Winsock::listenerReadsAFriendBehindSilentPeers()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    QVERIFY(port > 0);
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 500; ++i) {
        auto peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer->waitForConnected(5000));
        silent.push_back(std::move(peer));
    }
    QTcpSocket friendPeer;
    friendPeer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(friendPeer.waitForConnected(5000));
    // The blank line ends the message while the connection stays open.
    friendPeer.write("hello\r\n\r\n");
    QVERIFY(friendPeer.waitForBytesWritten(5000));
    QVERIFY(waitUntil([&] { return recorder.count() == 1; }, 5000));
    // The friend's message is the first one although it connected last: the silent peers are still
    // open and have recorded nothing.
    QCOMPARE(recorder.messages.first(), (QList<QByteArray> { "hello" }));
    // Destroying the sockets closes them, and each silent peer then records an empty message: 500
    // and the friend's make 501.
    silent.clear();
    QVERIFY(waitUntil([&] { return recorder.count() == 501; }));
}

// A peer that reads to the end and closes, as every copy does: delivered,
// by SIO_TCP_INFO or by the peer's own end of the stream.
void tst_Winsock::clientDeliversToAListener()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    QVERIFY(port > 0);
    TTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = QByteArray::number(port);
    QVERIFY(client.Connect());
    const QByteArray row = CodePage::toAnsi(QStringLiteral("Привет"), 1251);
    // The count includes the line end: six letters are six bytes in page 1251, and with CR and LF
    // that makes 8.
    QCOMPARE(client.SendLine(row), qint64(row.size() + 2));
    QCOMPARE(client.SendLine(QByteArray(100000, 'x')), qint64(100002));
    QVERIFY(client.waitForDelivery());
    client.Disconnect();
    QVERIFY(waitUntil([&] { return recorder.count() == 1; }));
    QCOMPARE(recorder.messages.first(), (QList<QByteArray> { row, QByteArray(100000, 'x') }));
}

void tst_Winsock::clientRefused()
{
    // Listening and closing again yields a port number that was free a moment ago and has no
    // listener, so the connection is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    TTcpClient client;
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = QByteArray::number(port);
    QVERIFY(!client.Connect());
}

void tst_Winsock::codePages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("port 566") << QByteArray("port 566");
    QTest::newRow("cyrillic") << QStringLiteral("Привет, мир") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0");
    QTest::newRow("yo") << QStringLiteral("Ёё") << QByteArray("\xa8\xb8");
    QTest::newRow("euro") << QStringLiteral("€") << QByteArray("\x88");
    // The literal is split because b is a hex digit: written in one piece, it would be taken into
    // the \xa0 escape.
    QTest::newRow("no-break space") << QStringLiteral("a\u00a0b")
                                    << QByteArray("a\xa0"
                                                  "b");
}

void tst_Winsock::codePages()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Each row is checked both ways, so its text must survive the round trip unchanged.
    QCOMPARE(CodePage::toAnsi(text, 1251), bytes);
    QCOMPARE(CodePage::fromAnsi(bytes, 1251), text);
}

// Under a Russian locale the thread's page is 1251, and a NUL never ends a text.
void tst_Winsock::theThreadsCodePage()
{
    QCOMPARE(CodePage::ansiCodePage(), 1251);
    QCOMPARE(CodePage::toAnsi(QStringLiteral("Да")), QByteArray("\xc4\xe0"));
    // The length is given because a plain literal would stop at the NUL. Three bytes give three
    // characters, with U+FFFD in the NUL's place.
    QCOMPARE(CodePage::fromAnsi(QByteArray("a\0b", 3)), QStringLiteral("a\ufffdb"));
    // A character the page lacks is one byte: the system's best fit, or "?".
    QCOMPARE(CodePage::toAnsi(QStringLiteral("ü")).size(), 1);
}

void tst_Winsock::lookupKeepsItsDeadline_data()
{
    QTest::addColumn<QByteArray>("text");
    // The outcome travels as an int, so the enum needs no metatype for the column.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("literal") << QByteArray("192.0.2.7") << int(THostLookup::Found) << QByteArray("192.0.2.7");
    QTest::newRow("hosts file") << QByteArray("localhost") << int(THostLookup::Found) << QByteArray("127.0.0.1");
    // 300 is above 255, the highest value of an address part.
    QTest::newRow("no address") << QByteArray("300.1.1.1") << int(THostLookup::NotAnAddress) << QByteArray();
    QTest::newRow("empty") << QByteArray() << int(THostLookup::NotAnAddress) << QByteArray("0.0.0.0");
}

void tst_Winsock::lookupKeepsItsDeadline()
{
    QFETCH(QByteArray, text);
    QFETCH(int, outcome);
    QFETCH(QByteArray, address);
    const THostLookup found = THostLookup::of(text, std::chrono::milliseconds(5000));
    QCOMPARE(int(found.outcome), outcome);
    QCOMPARE(found.address, address);
}

void tst_Winsock::threadsRunBelowTheWindow()
{
    struct Seen {
        std::mutex mutex;
        std::condition_variable done;
        // Means that the thread has not reported yet: thread priority levels lie between -15 and
        // 15.
        int priority = 100;
    };
    // Shared by test and thread, so that a wait that times out can leave the test while the thread
    // still has a valid Seen to write to.
    auto seen = std::make_shared<Seen>();
    // A heap copy of the pointer passes through the void* argument, and the thread takes ownership
    // of it.
    auto* handed = new std::shared_ptr<Seen>(seen);
    const int started = startSystemThread(
        nullptr, 64 * 1024, true,
        [](void* raw) -> void* {
            // Declared before the lock and so destroyed after it: the mutex is released before the
            // last reference can free it.
            std::unique_ptr<std::shared_ptr<Seen>> mine(static_cast<std::shared_ptr<Seen>*>(raw));
            std::lock_guard lock((*mine)->mutex);
            (*mine)->priority = ::GetThreadPriority(::GetCurrentThread());
            (*mine)->done.notify_all();
            return nullptr;
        },
        handed);
    QCOMPARE(started, 0);
    std::unique_lock lock(seen->mutex);
    // The condition is looked at before waiting, so a thread that has already reported is not
    // missed.
    QVERIFY(seen->done.wait_for(lock, std::chrono::seconds(10), [&] { return seen->priority != 100; }));
    QCOMPARE(seen->priority, THREAD_PRIORITY_BELOW_NORMAL);
    // The lowering concerns the new thread alone; the one that started it keeps its level.
    QCOMPARE(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

// A QCoreApplication is enough: the Qt sockets and qWait need its events, and no window is opened.
QTEST_GUILESS_MAIN(tst_Winsock)
#include "tst_winsock.moc"
