/*
 * Drives a real TTcpServer through loopback sockets and checks what its accept handler receives,
 * on which port it listens, and how it behaves when moved, overloaded or destroyed. Handlers run
 * on the listener's worker threads while the test body runs on the main thread, so the two sides
 * meet through counters and lists under a mutex, or atomics, which the body polls with waitUntil.
 * Most of the tests plug in a Recorder, whose gate can hold workers busy; the others set OnAccept
 * themselves to ask the listener for delivery room. Limits are proved by filling them first and
 * only then acting, so the order of the waits matters in each test.
 */
#include "addresses.h"
#include "errors.h"
#include "hostnames.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

#include <algorithm>
#include <condition_variable>

using namespace TestSupport;

namespace {

// A listener whose handler reads each message and keeps it.
struct Recorder {
    explicit Recorder(TTcpServer& server)
    {
        // The handler captures this, so it writes into this very object. The mutex member makes
        // the struct impossible to copy, which keeps that pointer from referring to a different
        // one.
        server.OnAccept = [this](TTcpServer*, TCustomIpClient* client) {
            {
                std::lock_guard lock(mutex);
                // Counted on entry, before the first line is read, so a handler held at the gate
                // below counts as active too.
                ++active;
                peers.append(client->RemoteHost() + ":" + client->RemotePort());
            }
            QList<QByteArray> lines;
            // Reading happens outside the lock so that handlers can work side by side. The loop
            // stops at the first empty line: "a\r\nb\r\n" followed by a close gives { "a", "b" },
            // and a connection that closes without sending gives an empty list, which is still
            // recorded as a message.
            for (QByteArray line = client->ReceiveLine(); !line.isEmpty(); line = client->ReceiveLine())
                lines.append(line);
            std::unique_lock lock(mutex);
            // The wait gives up the mutex, so held handlers don't block activeCount(),
            // messageCount() or setOpen(). The predicate is checked first, and an open gate lets a
            // handler straight through.
            opened.wait(lock, [this] { return open; });
            // The count falls and the message is added under one lock. A test that has seen
            // messageCount() rise can therefore check activeCount() at once without catching this
            // handler still counted.
            --active;
            messages.append(lines);
        };
    }
    // While closed, every handler waits before it records its message.
    void setOpen(bool on)
    {
        std::lock_guard lock(mutex);
        open = on;
        // Many handlers may be waiting at the gate, so waking just one would leave the rest
        // asleep.
        opened.notify_all();
    }
    int activeCount()
    {
        std::lock_guard lock(mutex);
        return active;
    }
    int messageCount()
    {
        std::lock_guard lock(mutex);
        return int(messages.size());
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    int active = 0;
    QList<QList<QByteArray>> messages;
    // Filled as handlers start, while messages is filled as they finish, so the same index in the
    // two lists need not mean the same connection.
    QList<QByteArray> peers;
};

// Opens the listener on a port the system picks; the port, or 0.
quint16 openOnAnyPort(TTcpServer& server)
{
    // Port 0 asks the system for a free port, so the number to connect to has to come from
    // boundPort() afterwards.
    server.SetLocalPort("0");
    server.SetActive(true);
    // Listening() is asked rather than Active(), because a listener that failed to open its port
    // still counts as active.
    return server.Listening() ? server.boundPort() : 0;
}

}

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// itself: it fills the table for the slot of the same name, which then runs once for each row.
class tst_Listener : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Sockets::startup();
        // The cache is one object shared by the program, so this lookup stays in force for later
        // tests until one of them replaces it.
        THostNameCache::program().setLookup(&loopbackNameOf);
    }
    void servesEachConnection();
    void silentPeersHoldNoWorker();
    void atMostTenHandlersAtOnce();
    void sameTextDoesNothing();
    void portInUseStalls();
    void badPortTextStallsWithTheError();
    void newPortWhileAMessageIsRead();
    void nothingAcknowledgedIsLostAsItMoves();
    void reopensOnThePortItJustLeft();
    void backlogIsServedWhenTheListenerMoves_data();
    void backlogIsServedWhenTheListenerMoves();
    void burstFromTenSenders();
    void oneSendersMessagesInTheOrderRead_data();
    void oneSendersMessagesInTheOrderRead();
    void nothingRunsOnAListenerThatHasGone_data();
    void nothingRunsOnAListenerThatHasGone();
    void endsPromptlyWithBusyWorkers_data();
    void endsPromptlyWithBusyWorkers();
    void aCrowdingAddressWaitsAtTheDoor_data();
    void aCrowdingAddressWaitsAtTheDoor();
};

void tst_Listener::servesEachConnection()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    QVERIFY(port > 0);

    int fd = connectTo(port);
    // The local port is read while the socket is still open; after closePeer() there would be
    // nothing left to ask.
    const quint16 localPort = portOf(fd);
    writeAll(fd, "a\r\nb\r\n");
    closePeer(fd);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    QCOMPARE(recorder.messages.first(), (QList<QByteArray> { "a", "b" }));
    QCOMPARE(recorder.peers.first(), "127.0.0.1:" + QByteArray::number(localPort));
}

void tst_Listener::silentPeersHoldNoWorker()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    std::vector<int> silent;
    // Three times as many silent connections as there are workers: if each one took a worker, none
    // would be left to serve "first".
    for (int i = 0; i < 3 * TTcpServer::MaxWorkers; ++i)
        silent.push_back(connectTo(port));
    QVERIFY(sendMessage(port, "first\r\n"));
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    QCOMPARE(recorder.messages.first(), QList<QByteArray> { "first" });
    QCOMPARE(recorder.activeCount(), 0);
    for (int fd : silent)
        closePeer(fd);
    // Closing a silent connection ends its empty message, so each one now reaches the handler and
    // adds an empty list to the one message already there.
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1 + int(silent.size()); }));
}

void tst_Listener::atMostTenHandlersAtOnce()
{
    TTcpServer server;
    Recorder recorder(server);
    // Closed before anything is sent, so each handler that starts stays in place and the count can
    // only climb to its limit.
    recorder.setOpen(false);
    const quint16 port = openOnAnyPort(server);
    for (int i = 0; i < 3 * TTcpServer::MaxWorkers; ++i)
        QVERIFY(sendMessage(port, "a\r\n"));
    QVERIFY(waitUntil([&] { return recorder.activeCount() == TTcpServer::MaxWorkers; }));
    // As many wait for a worker, and no other handler started for them.
    QVERIFY(waitUntil([&] { return server.waitingForWorkers() == TTcpServer::MaxWorkers; }));
    // Looked at again once the queue is full: the messages waiting there are the ones that would
    // have pushed the count past the limit.
    QCOMPARE(recorder.activeCount(), TTcpServer::MaxWorkers);
    recorder.setOpen(true);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 3 * TTcpServer::MaxWorkers; }));
}

void tst_Listener::sameTextDoesNothing()
{
    TTcpServer server;
    const quint16 port = openOnAnyPort(server);
    // Text "0" would most likely bind a different port if the listener reopened, so an unchanged
    // boundPort() shows that the socket was left alone.
    server.SetLocalPort("0");
    server.SetActive(true);
    QVERIFY(server.Listening());
    QCOMPARE(server.boundPort(), port);
}

void tst_Listener::portInUseStalls()
{
    // A plain socket keeps the port taken, so the listener's own attempt to open it has to fail.
    int other = listenOn(0);
    const QByteArray busyPort = QByteArray::number(portOf(other));
    TTcpServer server;
    server.SetLocalPort(busyPort);
    // Said on the terminal of a user who started Parlino from one.
    QTest::ignoreMessage(
        QtWarningMsg, qPrintable("Parlino cannot listen on port " + busyPort + ": " + addressInUseText()));
    // The expected warning is registered before this call because it is printed during it. Qt Test
    // also fails the test if a message announced to ignoreMessage never comes.
    server.SetActive(true);
    // Active but not listening is the stalled state: the request to be active stands although no
    // port is open.
    QVERIFY(server.Active());
    QVERIFY(!server.Listening());
    // The same text again leaves it stalled, even once the port is free.
    closePeer(other);
    server.SetLocalPort(busyPort);
    server.SetActive(true);
    QVERIFY(!server.Listening());
    const QByteArray freeText = QByteArray::number(freePort());
    // Different text is what ends the stall; repeating the old text above did not even try the
    // port again.
    server.SetLocalPort(freeText);
    server.SetActive(true);
    QVERIFY(server.Listening());
}

void tst_Listener::badPortTextStallsWithTheError()
{
    TTcpServer server;
    const quint16 oldPort = openOnAnyPort(server);
    server.SetLocalPort("abc");
    // Setting a new text switches the listener off by itself, so SetActive(true) has to follow
    // each change of port.
    QVERIFY(!server.Active());
    QVERIFY_THROWS_EXCEPTION(EConvertError, server.SetActive(true));
    // The error is thrown, yet the listener still ends up active and stalled, and the next check
    // shows that the old port is closed as well.
    QVERIFY(server.Active());
    QVERIFY(!server.Listening());
    QCOMPARE(connectTo(oldPort), -1);
    server.SetLocalPort("abc");
    server.SetActive(true); // stalled with the same text: nothing, not even the error
    QVERIFY(!server.Listening());
}

void tst_Listener::newPortWhileAMessageIsRead()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 oldPort = openOnAnyPort(server);
    int peer = connectTo(oldPort);
    writeAll(peer, "a\r\n");
    // Waits until the connection has been accepted, so that the move meets a half-read message and
    // not one still in the backlog.
    QVERIFY(waitUntil([&] { return server.openConnections() == 1; }));

    const QByteArray newPort = QByteArray::number(freePort());
    server.SetLocalPort(newPort);
    server.SetActive(true);
    QVERIFY(server.Listening());
    QCOMPARE(connectTo(oldPort), -1);

    // The rest of the message travels over the connection made through the old port. Getting {
    // "a", "b" } as one message shows that the move neither cut it nor split it.
    writeAll(peer, "b\r\n");
    closePeer(peer);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    QCOMPARE(recorder.messages.first(), (QList<QByteArray> { "a", "b" }));
    QVERIFY(sendMessage(quint16(newPort.toInt()), "c\r\n"));
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 2; }));
}

void tst_Listener::backlogIsServedWhenTheListenerMoves_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("moved to another port") << true;
    QTest::newRow("closed") << false;
}

void tst_Listener::backlogIsServedWhenTheListenerMoves()
{
    QFETCH(bool, reopen);
    constexpr int Senders = 200;
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    // Every worker is held in the handler and as many messages wait for one,
    // so nothing more is accepted: the senders wait in the backlog.
    constexpr int Held = 3 * TTcpServer::MaxWorkers;
    recorder.setOpen(false);
    for (int i = 0; i < Held; ++i)
        QVERIFY(sendMessage(port, "held\r\n"));
    QVERIFY(waitUntil([&] { return recorder.activeCount() == TTcpServer::MaxWorkers; }));
    QVERIFY(waitUntil([&] { return server.waitingForWorkers() == TTcpServer::MaxWorkers; }));
    // The held messages all have the same text, so they make one entry in the set: 200 senders
    // plus "held" give 201 texts, while the message count below is 200 plus Held.
    QSet<QByteArray> sent { "held" };
    for (int i = 0; i < Senders; ++i) {
        const QByteArray text = "message " + QByteArray::number(i);
        QVERIFY(sendMessage(port, text + "\r\n"));
        sent.insert(text);
    }
    if (reopen) {
        server.SetLocalPort(QByteArray::number(freePort()));
        server.SetActive(true);
        QVERIFY(server.Listening());
    } else {
        server.SetActive(false);
    }
    // The gate opens only after the listener has moved or closed, so the messages sent meanwhile
    // can't have been served beforehand by workers that became free.
    recorder.setOpen(true);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == Senders + Held; }, 20000));
    std::lock_guard lock(recorder.mutex);
    QSet<QByteArray> shown;
    for (const auto& message : recorder.messages) {
        if (!message.isEmpty())
            shown.insert(message.first());
    }
    QCOMPARE(shown, sent);
}

void tst_Listener::nothingAcknowledgedIsLostAsItMoves()
{
    // Senders keep connecting while the listener moves: a connection that
    // completes after the old socket's last accept would be reset with it,
    // though the sender saw every byte acknowledged.
    if (const char* why = lacking(Mechanism::DoorFilter))
        QSKIP(why);
    constexpr int Moves = 5;
    constexpr int Senders = 4;
    TTcpServer server;
    Recorder recorder(server);
    quint16 port = openOnAnyPort(server);
    std::mutex mutex;
    QSet<QByteArray> acknowledged;
    int unacknowledged = 0;
    for (int move = 0; move < Moves; ++move) {
        // Read without the lock because no sender is running here: those of the round before have
        // been joined.
        const qsizetype before = acknowledged.size();
        std::vector<std::thread> senders;
        for (int t = 0; t < Senders; ++t) {
            // port is captured by reference, which works because it changes only after the join
            // below. move and t are copied, since the loops change them while the threads run.
            senders.emplace_back([&, move, t] {
                for (int i = 0;; ++i) {
                    const int fd = connectTo(port);
                    if (fd < 0)
                        return; // the old port is closed
                    const QByteArray text
                        = QByteArray::number(move) + " " + QByteArray::number(t) + " " + QByteArray::number(i);
                    // A message counts only if it was written, its end was sent, and all of it was
                    // acknowledged in time. One that falls short may still have arrived, so it is
                    // merely counted and its text is not expected.
                    const bool sent = writeAll(fd, text + "\r\n") && shutdownSend(fd) && acknowledgedWithin(fd, 2000);
                    closePeer(fd);
                    std::lock_guard lock(mutex);
                    if (sent)
                        acknowledged.insert(text);
                    else
                        ++unacknowledged;
                }
            });
        }
        // Moved once the senders' messages go through; the move ends the senders.
        const bool flowing = waitUntil([&] {
            std::lock_guard lock(mutex);
            return acknowledged.size() > before;
        });
        server.SetLocalPort(QByteArray::number(freePort()));
        server.SetActive(true);
        for (auto& thread : senders)
            thread.join();
        // Checked only after the join: an early return with threads still joinable would end the
        // whole program.
        QVERIFY(flowing);
        QVERIFY(server.Listening());
        port = server.boundPort();
    }
    qInfo("%lld acknowledged, %d not", qlonglong(acknowledged.size()), unacknowledged);
    // More than 5 * 4 = 20 means that senders got through more than one message per round on
    // average, so the moves happened amid real traffic.
    QVERIFY(acknowledged.size() > Moves * Senders);
    const auto shown = [&] {
        std::lock_guard lock(recorder.mutex);
        QSet<QByteArray> first;
        for (const auto& message : recorder.messages) {
            if (!message.isEmpty())
                first.insert(message.first());
        }
        return first;
    };
    // The result is not tested here, because the comparison below fails with the sets themselves
    // if the time runs out. It intersects with acknowledged to leave out messages that arrived
    // without their sender having seen the acknowledgement.
    waitUntil([&] { return shown().contains(acknowledged); }, 20000);
    QCOMPARE(shown() & acknowledged, acknowledged);
}

void tst_Listener::reopensOnThePortItJustLeft()
{
    // A fixed port is needed because both listeners must ask for the same one. A connection served
    // by the first can linger in TCP's TIME_WAIT state, which may keep a port from being bound
    // again unless the socket allows reuse.
    const QByteArray port = QByteArray::number(freePort());
    {
        TTcpServer server;
        Recorder recorder(server);
        server.SetLocalPort(port);
        server.SetActive(true);
        QVERIFY(sendMessage(quint16(port.toInt()), "a\r\n"));
        QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    }
    TTcpServer again;
    again.SetLocalPort(port);
    again.SetActive(true);
    QVERIFY(again.Listening());
}

void tst_Listener::burstFromTenSenders()
{
    TTcpServer server;
    Recorder recorder(server);
    const quint16 port = openOnAnyPort(server);
    // Ten threads with 50 messages each make the 500 expected below. Failures show up as a lower
    // count, compared on the main thread after the join.
    std::atomic<int> sent { 0 };
    std::vector<std::thread> senders;
    for (int t = 0; t < 10; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (sendMessage(port, QByteArray::number(t) + "\r\n" + QByteArray::number(i) + "\r\nz\r\n"))
                    ++sent;
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    QCOMPARE(sent.load(), 500);
    QVERIFY(waitUntil([&] { return recorder.messageCount() == 500; }, 20000));
    for (const auto& message : recorder.messages)
        QCOMPARE(message.size(), 3);
}

void tst_Listener::oneSendersMessagesInTheOrderRead_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("the same sender waits for its first")
        << QByteArray("127.0.0.1") << QList<QByteArray> { "slow", "quick" };
    QTest::newRow("another sender does not") << QByteArray("127.0.0.2") << QList<QByteArray> { "quick", "slow" };
}

void tst_Listener::oneSendersMessagesInTheOrderRead()
{
    // The first message's handler is slow to ask for room, as after a slow
    // name lookup: a later message of its sender must still come after it.
    QFETCH(QByteArray, source);
    QFETCH(QList<QByteArray>, expected);
    TTcpServer server;
    std::mutex mutex;
    std::atomic<bool> slowInside { false };
    std::vector<std::pair<quint64, QByteArray>> granted;
    server.OnAccept = [&](TTcpServer* sender, TCustomIpClient* client) {
        const QByteArray text = client->ReceiveLine();
        if (text == "slow") {
            slowInside = true;
            // Keeps the first handler away from waitForRoom() for 300 ms, plenty of time for the
            // second message to ask first if nothing held it back.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        TDeliveryRoom::Ticket ticket = sender->waitForRoom(100, client);
        std::lock_guard lock(mutex);
        granted.emplace_back(ticket.order(), text);
    };
    const quint16 port = openOnAnyPort(server);
    QVERIFY(sendMessage(port, "slow\r\n"));
    // The second message is sent only once the first is known to be inside its handler, which
    // settles which of them was read first.
    QVERIFY(waitUntil([&] { return slowInside.load(); }));
    int quick = connectTo(port, 0, source.constData());
    QVERIFY(quick >= 0);
    QVERIFY(writeAll(quick, "quick\r\n\r\n"));
    closePeer(quick);
    QVERIFY(waitUntil([&] {
        std::lock_guard lock(mutex);
        return granted.size() == 2;
    }));
    // Handlers may add their entries in another order than the tickets were given out. Sorting the
    // pairs goes by the ticket's order number first, so the texts end up in the order of the
    // tickets.
    std::sort(granted.begin(), granted.end());
    QCOMPARE((QList<QByteArray> { granted[0].second, granted[1].second }), expected);
}

void tst_Listener::nothingRunsOnAListenerThatHasGone_data()
{
    QTest::addColumn<bool>("moveFirst");
    QTest::newRow("exit") << false;
    QTest::newRow("moved, then exit") << true;
}

void tst_Listener::nothingRunsOnAListenerThatHasGone()
{
    // Every handler waits for a name that comes after the deadline, then asks
    // its listener for room: the listener must outlast them all, however long
    // they take.
    QFETCH(bool, moveFirst);
    THostNameCache::program().setLookup([](const QByteArray&) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return QByteArray("late");
    });
    auto server = std::make_unique<TTcpServer>();
    std::atomic<int> inside { 0 };
    std::atomic<int> done { 0 };
    server->OnAccept = [&](TTcpServer* sender, TCustomIpClient* client) {
        ++inside;
        HostNameOf(client->RemoteHost());
        // A handler that is slow besides, as under a heavy load.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        TDeliveryRoom::Ticket ticket = sender->waitForRoom(100, client);
        ++done;
    };
    const quint16 port = openOnAnyPort(*server);
    for (int i = 0; i < TTcpServer::MaxWorkers; ++i)
        QVERIFY(sendMessage(port, "a\r\n"));
    // Every worker has to be inside its handler before the listener goes, or the count of finished
    // handlers would prove nothing.
    QVERIFY(waitUntil([&] { return inside == TTcpServer::MaxWorkers; }));
    if (moveFirst) {
        server->SetLocalPort(QByteArray::number(freePort()));
        server->SetActive(true);
    }
    QElapsedTimer clock;
    clock.start();
    server.reset();
    qInfo("ended in %lld ms with every handler inside a lookup", clock.elapsed());
    // No waiting here: the count must already be complete when reset() returns, which shows that
    // the destructor waited for every handler.
    QCOMPARE(done.load(), TTcpServer::MaxWorkers);
    // A handler that sat through the whole lookup would need 3 s plus 0.7 s, or 3.7 s. The limit
    // allows for that when handlers run side by side, but not for lookups made one after another.
    QVERIFY(clock.elapsed() < 5000);
    // Puts back the lookup from initTestCase, since the cache outlives this test.
    THostNameCache::program().setLookup(&loopbackNameOf);
}

void tst_Listener::endsPromptlyWithBusyWorkers_data()
{
    QTest::addColumn<bool>("heldBack");
    QTest::newRow("connections being read") << false;
    QTest::newRow("workers held back for room") << true;
}

void tst_Listener::endsPromptlyWithBusyWorkers()
{
    QFETCH(bool, heldBack);
    auto server = std::make_unique<TTcpServer>();
    // A minute of allowed silence rules out the idle timeout as the reason the connections end, so
    // a finish within 1.5 s has to come from the shutdown itself.
    server->setIdleTimeoutMs(60000);
    Recorder recorder(*server);
    // Room for one message, which is never delivered: the others wait for room.
    std::mutex mutex;
    std::vector<TDeliveryRoom::Ticket> tickets;
    if (heldBack) {
        // Five requests of 100 add up to 500, far below 1 << 20, so the limit of one message is
        // the one that takes effect.
        server->setPendingLimits(1, 1 << 20);
        server->OnAccept = [&](TTcpServer* sender, TCustomIpClient* client) {
            {
                std::lock_guard lock(recorder.mutex);
                // Never lowered in this handler, so here the count means handlers started, and it
                // stays at 5 once all have begun.
                ++recorder.active;
            }
            while (!client->ReceiveLine().isEmpty()) { }
            TDeliveryRoom::Ticket ticket = sender->waitForRoom(100, client);
            std::lock_guard lock(mutex);
            // Keeping the ticket keeps its room taken. If it ended with the handler, the next
            // message would get room and nobody would be held back.
            tickets.push_back(std::move(ticket));
            std::lock_guard recorded(recorder.mutex);
            recorder.messages.append(QList<QByteArray>());
        };
    }
    const quint16 port = openOnAnyPort(*server);
    std::vector<int> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(connectTo(port));
        if (heldBack)
            writeAll(peers.back(), "a message\r\n\r\n");
    }
    if (heldBack) {
        QVERIFY(waitUntil([&] { return recorder.activeCount() == 5; }));
        // One recorded message means that one handler got its room and returned, leaving the other
        // four in waitForRoom() when the listener is destroyed.
        QVERIFY(waitUntil([&] { return recorder.messageCount() == 1; }));
    } else {
        QVERIFY(waitUntil([&] { return server->openConnections() == 5; }));
    }
    QElapsedTimer clock;
    clock.start();
    server.reset();
    qInfo("ended in %lld ms", clock.elapsed());
    QVERIFY(clock.elapsed() < 1500);
    // Messages being read are dropped at exit; those read whole go through the handler.
    QVERIFY(waitUntil([&] { return recorder.messageCount() == (heldBack ? 5 : 0); }, 2000));
    for (int fd : peers)
        closePeer(fd);
    std::lock_guard lock(mutex);
    // Those let go as the listener ended got no room.
    if (heldBack)
        QCOMPARE(std::count_if(tickets.begin(), tickets.end(), [](const auto& ticket) { return bool(ticket); }), 1);
}

QTEST_GUILESS_MAIN(tst_Listener)

void tst_Listener::aCrowdingAddressWaitsAtTheDoor_data()
{
    QTest::addColumn<QList<QByteArray>>("crowd");
    QTest::addColumn<bool>("lateGetsIn");
    QTest::newRow("one address holds the room") << QList<QByteArray> { "127.0.0.3" } << false;
    // The crowd's addresses take turns, so with two of them the first four messages split two and
    // two. Neither holds most of the room, and a late connection from either gets in.
    QTest::newRow("two addresses share it") << QList<QByteArray> { "127.0.0.3", "127.0.0.4" } << true;
}

void tst_Listener::aCrowdingAddressWaitsAtTheDoor()
{
    // While the room is full and messages wait for it, an address that holds
    // most of it gets no new connection until the room empties; another
    // address still connects at once, and nothing sent is lost.
    QFETCH(QList<QByteArray>, crowd);
    QFETCH(bool, lateGetsIn);
    if (const char* why = lacking(Mechanism::DoorFilter); why && !lateGetsIn)
        QSKIP(why);
    if (!lateGetsIn && !socketFiltersAllowed()) {
        qInfo("this system lets only privileged programs filter their sockets: no address is held back");
        // Where the system refuses the filter, the test still runs, but expects the late
        // connection to get in and heldBack() to be empty.
        lateGetsIn = true;
    }
    constexpr int Room = 4;
    constexpr int Crowd = 30;
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int holding = 0;
    int arrived = 0;
    QList<QByteArray> served;
    const auto release = [&] {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    };
    TTcpServer server;
    // The handlers must not wait for ever on a failing path: the listener waits for them.
    const auto releaseOnEveryPath = qScopeGuard(release);
    server.setPendingLimits(Room, 1 << 20);
    server.OnAccept = [&](TTcpServer* sender, TCustomIpClient* client) {
        const QByteArray text = client->ReceiveLine();
        {
            std::lock_guard lock(mutex);
            ++arrived;
        }
        TDeliveryRoom::Ticket ticket = sender->waitForRoom(100, client);
        std::unique_lock lock(mutex);
        // Counted only after waitForRoom() returns, so holding is the number of messages that have
        // room, while arrived also includes those still waiting for it.
        ++holding;
        released.wait(lock, [&] { return open; });
        served.append(text);
    };
    const quint16 port = openOnAnyPort(server);
    // Connected before any is read, so that none is held back yet.
    std::vector<int> crowding;
    for (int i = 0; i < Crowd; ++i) {
        crowding.push_back(connectTo(port, 0, crowd.at(i % crowd.size()).constData()));
        QVERIFY(crowding.back() >= 0);
    }
    // The room is given to the first few in turn, so that who holds it does
    // not depend on which worker asks first.
    QSet<QByteArray> sent;
    const auto send = [&](int i) {
        const QByteArray text = "crowd " + QByteArray::number(i);
        sent.insert(text);
        const bool written = writeAll(crowding[i], text + "\r\n\r\n");
        closePeer(crowding[i]);
        return written;
    };
    for (int i = 0; i < Room; ++i) {
        QVERIFY(send(i));
        QVERIFY(waitUntil([&] {
            std::lock_guard lock(mutex);
            // Each message must have its room before the next is sent, which gives the four places
            // to connections 0 to 3 whatever the thread timing.
            return holding == i + 1;
        }));
    }
    for (int i = Room; i < Crowd; ++i)
        QVERIFY(send(i));
    QVERIFY(waitUntil([&] {
        std::lock_guard lock(mutex);
        // Four handlers hold the room and the remaining workers wait for it. The number stays
        // there until the release, because no worker is free to take another message.
        return arrived == TTcpServer::MaxWorkers;
    }));
    // The reader sees it is behind on its next look, however busy the machine.
    QVERIFY(waitUntil([&] { return server.behind(); }, 10000));
    QCOMPARE(server.heldBack(), lateGetsIn ? QByteArray() : QByteArray("127.0.0.3"));
    const int late = connectTo(port, 0, "127.0.0.3", false);
    QVERIFY(late >= 0);
    // Both connection attempts are timed while the room is still full, and the results are
    // compared only after the release, when they can no longer change.
    const bool lateAtOnce = connectedWithin(late, 500);
    const int friendly = connectTo(port, 0, "127.0.0.2", false);
    QVERIFY(friendly >= 0);
    const bool friendAtOnce = connectedWithin(friendly, 500);
    release();
    QCOMPARE(friendAtOnce, true);
    QCOMPARE(lateAtOnce, lateGetsIn);
    // The held-back connection's SYN is tried again on TCP's timers.
    QVERIFY(connectedWithin(late, 10000));
    QVERIFY(writeAll(late, "late\r\n\r\n"));
    QVERIFY(writeAll(friendly, "friend\r\n\r\n"));
    closePeer(late);
    closePeer(friendly);
    sent << "late"
         << "friend";
    QVERIFY(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            // The 30 crowd messages plus "late" and "friend" make 32. The set comparison then
            // shows that none was lost or replaced by a duplicate.
            return served.size() == Crowd + 2;
        },
        15000));
    std::lock_guard lock(mutex);
    QCOMPARE(QSet<QByteArray>(served.begin(), served.end()), sent);
}

#include "tst_listener.moc"
