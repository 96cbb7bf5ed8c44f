#include "codepage.h"
#include "hostnames.h"
#include "windowtest.h"

#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

#include <poll.h>

using namespace TestSupport;

namespace {

// Records the longest time the main thread's loop went without a turn.
class LoopWatch {
public:
    LoopWatch()
    {
        m_clock.start();
        QObject::connect(
            &m_timer, &QTimer::timeout, [this] { m_longestMs = std::max(m_longestMs, m_clock.restart()); });
        m_timer.start(10);
    }
    qint64 longestMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestMs = 0;
};

// Posts a key to a widget from the start and then every 10 ms once the last
// one was handled, as a user typing, and records the longest time one waited.
class KeyProbe : public QObject {
public:
    explicit KeyProbe(QWidget* target)
        : m_target(target)
    {
        target->installEventFilter(this);
        connect(&m_timer, &QTimer::timeout, this, [this] { post(); });
        post();
        m_timer.start(10);
    }
    qint64 longestMs() const { return m_longestMs; }
    int answered() const { return m_answered; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && m_posted.isValid()) {
            m_longestMs = std::max(m_longestMs, m_posted.elapsed());
            m_posted.invalidate();
            ++m_answered;
        }
        return false;
    }

private:
    void post()
    {
        if (m_posted.isValid())
            return;
        m_posted.start();
        QCoreApplication::postEvent(m_target, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        QCoreApplication::postEvent(m_target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, "x"));
    }

    QWidget* m_target;
    QTimer m_timer;
    QElapsedTimer m_posted;
    qint64 m_longestMs = 0;
    int m_answered = 0;
};

// Prose of common words, without a line break.
QByteArray proseLine(int length, int seed)
{
    static const char* const words[] = { "the", "window", "answers", "while", "a", "long", "message", "arrives" };
    QByteArray text;
    for (int i = seed; text.size() < length; ++i)
        text += QByteArray(words[i * 5 % 8]) + ' ';
    text.truncate(length);
    return text;
}

void resetClose(int fd)
{
    linger abort { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

int countOf(const QStringList& lines, const QString& line) { return int(std::count(lines.begin(), lines.end(), line)); }

QStringList startingWith(const QStringList& lines, const QString& start)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(start))
            found.append(line);
    }
    return found;
}

}

class tst_Faults : public QObject {
    Q_OBJECT
private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void resetInMidLine();
    void halfClose();
    void silentPeers_data();
    void silentPeers();
    void strangersHoldNoOneBack_data();
    void strangersHoldNoOneBack();
    void hundredMegabyteLine();
    void everyByteValue();
    void breaksInsideLines_data();
    void breaksInsideLines();
    void eachSenderInOrder();
    void tenThousandBehindTheHelpWindow();
    void fewThreadsForManyWaiting_data();
    void fewThreadsForManyWaiting();
    void portFlood();
    void floodBehindTheHelpWindow();
    void longLinesBackToBack_data();
    void longLinesBackToBack();
    void floodFromOneAddress();
};

void tst_Faults::resetInMidLine()
{
    const quint16 port = listenOnFreePort();
    int peer = connectTo(port);
    writeAll(peer, "whole\r\nhal");
    QVERIFY(waitUntil([&] { return readInFull(peer); }));
    resetClose(peer);
    // A later message: once both show, the reset one is wholly in, whichever
    // came first.
    QVERIFY(sendMessage(port, "later\r\n"));
    QVERIFY(waitUntil([] { return transcript().contains("whole") && transcript().contains("later"); }));
    QStringList lines = transcript();
    lines.remove(lines.indexOf("later") - 1, 2);
    QCOMPARE(lines.mid(0, 2), (QStringList { "localhost: ", "whole" }));
    QVERIFY(lines.size() == 2 || (lines.size() == 3 && lines[2] == "hal"));
}

void tst_Faults::halfClose()
{
    const quint16 port = listenOnFreePort();
    int peer = connectTo(port);
    writeAll(peer, "a\r\nb\r\n");
    ::shutdown(peer, SHUT_WR);
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    // The receiver closes its side once the message is read.
    pollfd entry { peer, POLLIN, 0 };
    QVERIFY(::poll(&entry, 1, 2000) == 1);
    char byte;
    QVERIFY(::recv(peer, &byte, 1, 0) <= 0);
    ::close(peer);
    QCOMPARE(transcript(), (QStringList { "localhost: ", "a", "b" }));
}

void tst_Faults::silentPeers_data()
{
    QTest::addColumn<int>("peers");
    QTest::newRow("11 silent peers") << 11;
    QTest::newRow("50 silent peers") << 50;
}

void tst_Faults::silentPeers()
{
    QFETCH(int, peers);
    Form1->TcpServer1->setIdleTimeoutMs(500);
    const quint16 port = listenOnFreePort();
    const qint64 rssBefore = rssKiB();
    LoopWatch watch;
    std::vector<int> silent;
    for (int i = 0; i < peers; ++i)
        silent.push_back(connectTo(port));
    std::thread sender([&] { sendMessage(port, "real\r\n"); });
    QVERIFY(waitUntil([] { return transcript().contains("real"); }, 20000));
    sender.join();
    QVERIFY(waitUntil([&] { return countOf(transcript(), "localhost: ") == peers + 1; }, 20000));
    for (int fd : silent)
        ::close(fd);
    qInfo("%d silent peers: longest loop gap %lld ms", peers, watch.longestMs());
    QVERIFY2(watch.longestMs() < 5000, qPrintable(QString::number(watch.longestMs())));
    QVERIFY(rssKiB() - rssBefore < 50 * 1024);
}

void tst_Faults::strangersHoldNoOneBack_data()
{
    QTest::addColumn<int>("strangers");
    QTest::addColumn<int>("trickleMs");
    QTest::newRow("ten tricklers") << 10 << 100;
    QTest::newRow("a thousand silent connections") << 1000 << 0;
}

// Strangers keep connections open, silent or sending a byte now and then,
// well within the minute of the idle limit: a friend's message is shown all
// the same, and each stranger's, what it trickled, once it ends.
void tst_Faults::strangersHoldNoOneBack()
{
    QFETCH(int, strangers);
    QFETCH(int, trickleMs);
    const quint16 port = listenOnFreePort();
    std::vector<int> open;
    for (int i = 0; i < strangers; ++i)
        open.push_back(connectTo(port));
    QVERIFY(std::find(open.begin(), open.end(), -1) == open.end());
    std::atomic<bool> trickling { trickleMs > 0 };
    std::thread trickler([&] {
        while (trickling) {
            for (int fd : open)
                writeAll(fd, "t");
            std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs));
        }
    });
    std::thread friendly([&] { sendMessage(port, "from a friend\r\n"); });
    const bool shown = waitUntil([] { return transcript().contains("from a friend"); }, 10000);
    friendly.join();
    trickling = false;
    trickler.join();
    for (int fd : open)
        ::close(fd);
    QVERIFY(shown);
    QVERIFY(waitUntil([&] { return countOf(transcript(), "localhost: ") == strangers + 1; }, 20000));
    if (trickleMs > 0) {
        const QStringList lines = transcript();
        const auto trickled
            = [](const QString& line) { return !line.isEmpty() && line.count(QLatin1Char('t')) == line.size(); };
        QCOMPARE(int(std::count_if(lines.begin(), lines.end(), trickled)), strangers);
    }
}

void tst_Faults::hundredMegabyteLine()
{
    const quint16 port = listenOnFreePort();
    const qint64 rssBefore = rssKiB();
    LoopWatch watch;
    std::atomic<qint64> written { 0 };
    std::thread sender([&] {
        int fd = connectTo(port);
        const QByteArray chunk(1024 * 1024, 'L');
        for (int i = 0; i < 100; ++i) {
            if (!writeAll(fd, chunk))
                break;
            written += chunk.size();
        }
        writeAll(fd, "\r\n");
        ::close(fd);
    });
    QVERIFY(waitUntil([] { return transcript().size() == 2; }, 30000));
    sender.join();
    const qint64 growthKiB = rssKiB() - rssBefore;
    qInfo("100 MB line: sender wrote %lld bytes before it was cut off; RSS grew by %lld KiB; longest loop gap %lld ms",
        written.load(), growthKiB, watch.longestMs());
    QCOMPARE(transcript().at(1).size(), int(TTcpServer::DefaultByteLimit));
    QVERIFY(written.load() < 100LL * 1024 * 1024);
    QVERIFY(growthKiB < 100 * 1024);
    QVERIFY(watch.longestMs() < 5000);
}

void tst_Faults::everyByteValue()
{
    const quint16 port = listenOnFreePort();
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte != '\r' && byte != '\n')
            all.append(char(byte));
    }
    QVERIFY(sendMessage(port, all + "\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    QCOMPARE(transcript().at(1), CodePage::fromAnsi(all));
    QCOMPARE(transcript().at(1).size(), all.size());
}

void tst_Faults::breaksInsideLines_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("shown");
    // Every lone CR and every lone LF is one break of the row, wherever it
    // stands in the line, as every line end is.
    QTest::newRow("lone CR and lone LF") << QByteArray("a\rb\nc\r\n") << QStringList { "localhost: ", "a", "b", "c" };
    QTest::newRow("CR ending a line") << QByteArray("a\r\r\nb\r\n") << QStringList { "localhost: ", "a", "", "b" };
    QTest::newRow("CR ending a line, LF starting the next")
        << QByteArray("a\r\r\n\nb\r\n") << QStringList { "localhost: ", "a", "", "", "b" };
    QTest::newRow("CR ending the message") << QByteArray("a\r\r\n") << QStringList { "localhost: ", "a", "" };
    QTest::newRow("CR alone as a line") << QByteArray("\r\r\nb\r\n") << QStringList { "localhost: ", "", "", "b" };
}

void tst_Faults::breaksInsideLines()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, shown);
    const quint16 port = listenOnFreePort();
    QVERIFY(sendMessage(port, sent));
    QVERIFY(waitUntil([] { return transcript().size() >= 2; }));
    // A later message of the same sender goes in once this one is wholly in.
    QVERIFY(sendMessage(port, "later\r\n"));
    QVERIFY(waitUntil([] { return transcript().endsWith(QStringLiteral("later")); }));
    // The rows as shown, a block each (the lines are short); a copy gives
    // the lone CRs back as CRs (tst_memos).
    QStringList rows;
    for (QTextBlock block = Form1->memRecv->document()->begin(); block.isValid(); block = block.next())
        rows << block.text();
    QCOMPARE(rows, (shown + QStringList { "localhost: ", "later" }));
}

void tst_Faults::eachSenderInOrder()
{
    // A sender opens its next connection only once the receiver has closed
    // the last one, so the reading of the last one has ended first and its
    // block must come first, however the delivery threads are scheduled.
    const int senders = 8;
    const int each = 100;
    const quint16 port = listenOnFreePort();
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        threads.emplace_back([=] {
            for (int i = 0; i < each; ++i) {
                int fd = connectTo(port);
                if (fd < 0)
                    continue;
                writeAll(fd, QByteArray::number(sender) + " " + QByteArray::number(i) + "\r\n");
                ::shutdown(fd, SHUT_WR);
                pollfd entry { fd, POLLIN, 0 };
                char byte;
                while (::poll(&entry, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) > 0) { }
                ::close(fd);
            }
        });
    }
    const bool all = waitUntil([&] { return transcript().size() >= 2 * senders * each; }, 60000);
    for (auto& thread : threads)
        thread.join();
    QVERIFY(all);
    std::vector<int> last(senders, -1);
    for (const QString& line : transcript()) {
        if (line == QStringLiteral("localhost: "))
            continue;
        const QStringList parts = line.split(' ');
        QCOMPARE(parts.size(), 2);
        const int sender = parts[0].toInt();
        QVERIFY2(parts[1].toInt() > last[sender], qPrintable(line + " after " + QString::number(last[sender])));
        last[sender] = parts[1].toInt();
    }
}

void tst_Faults::tenThousandBehindTheHelpWindow()
{
    // Under ThreadSanitizer each takes some 30 ms: a tenth of them.
    const int count = threadSanitized ? 1000 : 10000;
    // Room for all of them: what is measured is the queue, not its bound.
    Form1->TcpServer1->setPendingLimits(count, TTcpServer::DefaultPendingByteLimit);
    const quint16 port = listenOnFreePort();
    qint64 rssIdle = 0;
    qint64 rssQueued = 0;
    int shownWhileOpen = -1;
    int queued = -1;
    bool helpClosed = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            rssIdle = rssKiB();
            std::thread sender([&] {
                for (int i = 0; i < count; ++i) {
                    sendMessage(port, QByteArray::number(i) + "\r\n");
                    // One at a time, so that the order of the queue is known;
                    // one that never comes leaves the queue short.
                    QDeadlineTimer deadline(10000);
                    while (Form1->TcpServer1->pendingMessages() <= i && !deadline.hasExpired())
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    if (Form1->TcpServer1->pendingMessages() <= i)
                        break;
                }
            });
            sender.join();
            rssQueued = rssKiB();
            queued = Form1->TcpServer1->pendingMessages();
            shownWhileOpen = int(transcript().size());
            Form2->Button7->click();
        });
        Form2->ShowModal();
        helpClosed = true;
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitUntil([&] { return helpClosed; }, 120000));
    LoopWatch watch;
    QVERIFY(waitUntil([&] { return Form1->memRecv->blockCount() >= 2 * count; }, 120000));
    // The queue goes in in slices: the window keeps painting and taking input.
    qInfo("longest time without a turn of the loop while they went in: %lld ms", watch.longestMs());
    QVERIFY2(watch.longestMs() < 5000, qPrintable(QString::number(watch.longestMs())));
    qInfo("%d messages waited behind the help window: %.1f KiB each; shown %lld ms after it closed", count,
        double(rssQueued - rssIdle) / count, clock.elapsed());
    QCOMPARE(queued, count);
    QCOMPARE(shownWhileOpen, 0);
    const QStringList lines = transcript();
    for (int i = 0; i < count; ++i) {
        QCOMPARE(lines[2 * i], QStringLiteral("localhost: "));
        QCOMPARE(lines[2 * i + 1], QString::number(i));
    }
}

void tst_Faults::fewThreadsForManyWaiting_data()
{
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("each");
    // Under ThreadSanitizer a message takes some milliseconds to go in.
    const int scale = threadSanitized ? 5 : 1;
    QTest::newRow("one sender") << 1 << 3000 / scale;
    QTest::newRow("thirty senders") << 30 << 100 / scale;
}

// Thousands of messages wait behind the help window, read and in memory: they
// wait on a bounded number of threads, the process's well within 64 at any
// moment, and once it closes they all go in, whole, each sender's in order.
void tst_Faults::fewThreadsForManyWaiting()
{
    QFETCH(int, senders);
    QFETCH(int, each);
    constexpr qint64 ThreadBound = 64;
    const int count = senders * each;
    THostNameCache::program().setLookup(&loopbackNameOf);
    Form1->TcpServer1->setPendingLimits(count, TTcpServer::DefaultPendingByteLimit);
    const quint16 port = listenOnFreePort();
    qint64 threadsPeak = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, [&] { threadsPeak = std::max(threadsPeak, threadCount()); });
    sampler.start(5);
    int waited = -1;
    int shownWhileOpen = -1;
    bool helpClosed = false;
    std::atomic<int> unsent { 0 };
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            // One thread sends them all in turn, so that each sender's order
            // is known, and counts the threads as it goes.
            std::atomic<qint64> sendingPeak { 0 };
            std::thread sending([&] {
                for (int i = 0; i < each; ++i) {
                    for (int s = 0; s < senders; ++s) {
                        const QByteArray source = "127.0.1." + QByteArray::number(s + 1);
                        const int fd = connectWithin(port, 5000, 0, source.constData());
                        const QByteArray text = QByteArray::number(s) + "-" + QByteArray::number(i) + "\r\n";
                        if (fd < 0 || !writeAll(fd, text))
                            ++unsent;
                        if (fd >= 0)
                            ::close(fd);
                        sendingPeak = std::max(sendingPeak.load(), threadCount());
                    }
                }
            });
            sending.join();
            threadsPeak = std::max(threadsPeak, sendingPeak.load());
            waitUntil([&] { return Form1->TcpServer1->pendingMessages() >= count - unsent; }, 60000);
            waited = Form1->TcpServer1->pendingMessages();
            shownWhileOpen = int(transcript().size());
            Form2->Button7->click();
        });
        Form2->ShowModal();
        helpClosed = true;
    });
    QVERIFY(waitUntil([&] { return helpClosed; }, 120000));
    QVERIFY(waitUntil([&] { return Form1->memRecv->blockCount() >= 2 * count; }, 120000));
    sampler.stop();
    qInfo(
        "%d messages from %d senders waited behind the help window; at most %lld threads", count, senders, threadsPeak);
    QCOMPARE(unsent.load(), 0);
    QCOMPARE(waited, count);
    QCOMPARE(shownWhileOpen, 0);
    QVERIFY2(threadsPeak <= ThreadBound, qPrintable(QString::number(threadsPeak)));
    const QStringList lines = transcript();
    QCOMPARE(lines.size(), 2 * count);
    std::vector<int> next(size_t(senders), 0);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(lines[2 * i], QStringLiteral(": "));
        const QStringList parts = lines[2 * i + 1].split('-');
        QCOMPARE(parts.size(), 2);
        const int sender = parts[0].toInt();
        QVERIFY(sender >= 0 && sender < senders);
        QCOMPARE(parts[1].toInt(), next[size_t(sender)]++);
    }
}

void tst_Faults::portFlood()
{
    const quint16 port = listenOnFreePort();
    const qint64 rssBefore = rssKiB();
    LoopWatch watch;
    std::atomic<int> opened { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> flooders;
    for (int t = 0; t < 4; ++t) {
        flooders.emplace_back([&] {
            for (int i = 0; i < 5000 && !stop; ++i) {
                int fd = connectTo(port);
                if (fd < 0)
                    continue;
                ++opened;
                // A reset leaves no TIME_WAIT behind, so the flood cannot use up the ports.
                resetClose(fd);
            }
        });
    }
    // The window's loop runs meanwhile; two minutes at most.
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] { return opened >= 20000; }, 120000, 50);
    stop = true;
    for (auto& flooder : flooders)
        flooder.join();
    const qint64 floodMs = clock.elapsed();
    // The friend on an address of its own, with another copy's 5 s to connect:
    // where the machine is slow, what the flood left from its address may
    // still be going in, and the friend's message goes ahead of it.
    const int friendly = connectWithin(port, 5000, 0, "127.0.0.2");
    QVERIFY(friendly >= 0);
    QVERIFY(writeAll(friendly, "after the flood\r\n"));
    shutdownSend(friendly);
    closePeer(friendly);
    QVERIFY(waitUntil([] { return transcript().contains("after the flood"); }, 30000));
    qInfo("port flood: %d connections opened in %lld ms; longest loop gap %lld ms", opened.load(), floodMs,
        watch.longestMs());
    QVERIFY2(watch.longestMs() < 5000, qPrintable(QString::number(watch.longestMs())));
    QVERIFY(threadSanitized || rssKiB() - rssBefore < 100 * 1024);
}

void tst_Faults::floodBehindTheHelpWindow()
{
    // A small room, so that a few seconds of flood fill it many times over.
    const qint64 roomBytes = 8 * 1024 * 1024;
    const int roomMessages = 100;
    const int senders = 10;
    const int lines = 512;
    const int lineBytes = 1024;
    const qint64 marginKiB = 48 * 1024;
    Form1->TcpServer1->setPendingLimits(roomMessages, roomBytes);
    const quint16 port = listenOnFreePort();
    const qint64 rssBefore = rssKiB();
    const qint64 threadsBefore = threadCount();
    qint64 rssPeak = 0;
    qint64 threadsPeak = 0;
    int shownWhileOpen = -1;
    int pendingWhileOpen = -1;
    std::unique_ptr<FloodSenders> flood;
    bool helpClosed = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            flood = std::make_unique<FloodSenders>(port, senders, lines, lineBytes);
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 5000) {
                rssPeak = std::max(rssPeak, rssKiB());
                threadsPeak = std::max(threadsPeak, threadCount());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            flood->stop();
            pendingWhileOpen = Form1->TcpServer1->pendingMessages();
            shownWhileOpen = int(transcript().size());
            Form2->Button7->click();
        });
        Form2->ShowModal();
        helpClosed = true;
    });
    QVERIFY(waitUntil([&] { return helpClosed; }, 60000));
    const int finished = int(flood->finished().size());
    if (threadSanitized) {
        QCOMPARE(shownWhileOpen, 0);
        QVERIFY(pendingWhileOpen > 0);
        QSKIP("under ThreadSanitizer the transcript takes some 40 KB a second: the flood would take many minutes");
    }
    // Every finished message is in the room, in a worker or in a connection
    // that waits to be accepted; they all go in after the window has closed.
    // Each look reads the whole transcript back: not too often.
    int missing = finished;
    waitUntil(
        [&] {
            missing = flood->missing(transcript());
            return missing == 0;
        },
        120000, 500);
    qInfo("flood: %d messages finished, %d waited when the window closed; RSS grew by %lld KiB at most, "
          "threads by %lld",
        finished, pendingWhileOpen, rssPeak - rssBefore, threadsPeak - threadsBefore);
    QCOMPARE(shownWhileOpen, 0);
    QVERIFY(pendingWhileOpen > 0);
    QVERIFY(finished > pendingWhileOpen);
    QCOMPARE(missing, 0);
    // ThreadSanitizer's shadow of the heap counts in RSS too.
    QVERIFY2(threadSanitized || rssPeak - rssBefore < roomBytes / 1024 + marginKiB,
        qPrintable(QString::number(rssPeak - rssBefore)));
    // The senders, the accept thread, the workers and one delivery thread for
    // each message that fits into the room.
    const qint64 deliveryThreads = roomBytes / (lines * lineBytes) + 1;
    QVERIFY2(threadsPeak - threadsBefore <= senders + 1 + TTcpServer::MaxWorkers + deliveryThreads + 2,
        qPrintable(QString::number(threadsPeak - threadsBefore)));
}

void tst_Faults::longLinesBackToBack_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QList<QByteArray> tokens;
    QList<QByteArray> prose;
    for (int i = 0; i < 5; ++i) {
        // Each its own, so that a line shown twice or out of order shows.
        tokens.append(QByteArray::number(i) + CodePage::toAnsi(longWord(1000000 - 1)));
        prose.append(QByteArray::number(i) + proseLine(1024 * 1024 - 1, i));
    }
    QTest::newRow("five 1,000,000-character tokens") << tokens;
    QTest::newRow("five 1 MiB lines of prose") << prose;
}

void tst_Faults::longLinesBackToBack()
{
    QFETCH(QList<QByteArray>, lines);
    const quint16 port = listenOnFreePort();
    LoopWatch watch;
    KeyProbe keys(Form1->memSend);
    Form1->memSend->setFocus();
    // Each connection opens once the last one has been read: their order is known.
    std::thread sender([&] {
        // Read only: a range over the list itself would detach it, a write
        // while the main thread reads its size.
        for (const QByteArray& line : std::as_const(lines)) {
            const int fd = connectTo(port);
            writeAll(fd, line + "\r\n");
            ::shutdown(fd, SHUT_WR);
            pollfd entry { fd, POLLIN, 0 };
            char byte;
            while (::poll(&entry, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) > 0) { }
            ::close(fd);
        }
    });
    const bool all = waitUntil([&] { return transcript().size() == 2 * lines.size(); }, 120000);
    sender.join();
    QVERIFY(all);
    qInfo("%lld lines of %lld bytes: longest loop gap %lld ms, a key waited %lld ms at most, %d keys answered",
        (long long)lines.size(), (long long)lines.first().size(), watch.longestMs(), keys.longestMs(), keys.answered());
    const QStringList shown = transcript();
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(shown[2 * i], QStringLiteral("localhost: "));
        const QString line = CodePage::fromAnsi(lines[i]);
        int differ = 0;
        while (differ < std::min(line.size(), shown[2 * i + 1].size()) && line[differ] == shown[2 * i + 1][differ])
            ++differ;
        QVERIFY2(shown[2 * i + 1] == line,
            qPrintable(QStringLiteral("line %1: %2 characters, %3 sent, the first %4 alike")
                           .arg(i)
                           .arg(shown[2 * i + 1].size())
                           .arg(line.size())
                           .arg(differ)));
    }
    // The window answered while they came in: keys were typed meanwhile,
    // none of them held for seconds.
    QVERIFY(keys.answered() > 0);
    QVERIFY2(keys.longestMs() < 1500, qPrintable(QString::number(keys.longestMs())));
    QCOMPARE(Form1->memSend->Text(), QString(keys.answered(), QLatin1Char('x')));
}

void tst_Faults::floodFromOneAddress()
{
    // Ten senders on one address, each message on a connection that closes
    // after it as a copy's does, fill a small room over and over; a friend on
    // another address sends meanwhile, with a copy's 5 s limit. Every message
    // fully sent is shown once, whole, the friend's in order.
    THostNameCache::program().setLookup(&loopbackNameOf);
    Form1->TcpServer1->setPendingLimits(50, 1 << 24);
    const quint16 port = listenOnFreePort();
    QVERIFY(Form1->TcpServer1->Listening());
    LoopWatch watch;
    std::atomic<bool> stop { false };
    std::mutex mutex;
    QStringList floodSent;
    QStringList friendSent;
    std::vector<std::thread> peers;
    const auto sendAll = [&](const char* source, const QString& text, QStringList& sent) {
        const int fd = connectWithin(port, 5000, 0, source);
        if (fd < 0)
            return;
        const bool whole = writeAll(fd, text.toLatin1() + "\r\n") && ::shutdown(fd, SHUT_WR) == 0;
        ::close(fd);
        std::lock_guard lock(mutex);
        if (whole)
            sent.append(text);
    };
    // At most 7,000 messages of 4 KB: more would pass the transcript's bound,
    // and the oldest would rightly go from its top.
    for (int t = 0; t < 10; ++t) {
        peers.emplace_back([&, t] {
            for (int i = 0; !stop && i < 700; ++i)
                sendAll("127.0.0.3", QStringLiteral("flood %1 %2 ").arg(t).arg(i) + QString(4000, 'f'), floodSent);
        });
    }
    peers.emplace_back([&] {
        for (int i = 0; i < 15; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sendAll("127.0.0.2", QStringLiteral("friend %1").arg(i), friendSent);
        }
        stop = true;
    });
    QVERIFY(waitUntil([&] { return stop.load(); }, 120000));
    for (auto& peer : peers)
        peer.join();
    // Before the checks: reading the transcript back lays out all of it.
    const qint64 longestGapMs = watch.longestMs();
    if (threadSanitized) {
        // The friend's messages do not wait behind the flood's.
        QVERIFY(waitUntil([&] { return startingWith(transcript(), QStringLiteral("friend ")) == friendSent; }, 120000));
        QSKIP("under ThreadSanitizer the transcript takes some 40 KB a second: the flood would take many minutes");
    }
    const auto shown = [&](const QString& start, const QStringList& sent) {
        const QStringList lines = startingWith(transcript(), start);
        return QSet<QString>(lines.begin(), lines.end()).size() == lines.size()
            && QSet<QString>(lines.begin(), lines.end()) == QSet<QString>(sent.begin(), sent.end());
    };
    const auto differences = [&](const QString& start, const QStringList& sent) {
        const QStringList lines = startingWith(transcript(), start);
        const QSet<QString> seen(lines.begin(), lines.end());
        const QSet<QString> meant(sent.begin(), sent.end());
        QStringList told;
        for (const QString& line : meant - seen)
            told.append(QStringLiteral("not shown: ") + line.left(40));
        for (const QString& line : seen - meant)
            told.append(QStringLiteral("never sent: ") + line.left(40) + QStringLiteral("... of ")
                + QString::number(line.size()));
        if (seen.size() != lines.size())
            told.append(QString::number(lines.size() - seen.size()) + QStringLiteral(" shown twice"));
        return told.mid(0, 10).join(QStringLiteral("; "));
    };
    QVERIFY2(
        waitUntil(
            [&] { return shown(QStringLiteral("flood "), floodSent) && shown(QStringLiteral("friend "), friendSent); },
            120000),
        qPrintable(differences(QStringLiteral("flood "), floodSent) + QStringLiteral(" | ")
            + differences(QStringLiteral("friend "), friendSent)));
    qInfo("flood from one address: %lld flood and %lld friend messages; longest loop gap %lld ms",
        (long long)floodSent.size(), (long long)friendSent.size(), longestGapMs);
    QCOMPARE(friendSent.size(), 15);
    QCOMPARE(startingWith(transcript(), QStringLiteral("friend ")), friendSent);
    QVERIFY(floodSent.size() > 50);
    QVERIFY2(longestGapMs < 5000, qPrintable(QString::number(longestGapMs)));
}

PARLINO_WINDOW_TEST_MAIN(tst_Faults)
#include "tst_faults.moc"
