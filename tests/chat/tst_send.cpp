/*
 * Fills the chat window's memSend, clicks btnSend and checks what reaches a peer on loopback that
 * reads, refuses, stalls or reads slowly. The click returns once the send is over or given up, so
 * the tests time the click itself and look at the field straight after it: emptied means
 * delivered, unchanged means failed. A peer has to be listening before the click, since its port
 * goes into the window's fields. Tests that depend on small TCP buffers or on a silent name server
 * look for an environment variable and skip without it. Every row gets a fresh window from init.
 */
#include "codepage.h"
#include "windowtest.h"

#include <QFile>
#include <QRegularExpression>

#include <linux/sockios.h>
#include <optional>
#include <poll.h>

using namespace TestSupport;

namespace {

// Writes the target into the fields as a user would type it, so the window's own parsing of the
// port is part of each send.
void aimAt(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
{
    Form1->edtRemoteHost->setText(host);
    Form1->edtRemotePort->setText(QString::number(port));
}

// Holds as long as nothing starts to listen on the port between this call and the send.
quint16 refusedPort() { return freePort(); }

// The wire bytes of what memSend holds: each row and CR LF.
QByteArray wireOfMemSend()
{
    // Has to be called before the click, because a delivered message empties the field. It counts
    // the field's own rows, wrapped ones included, so its length can be more than that of the
    // typed text with its breaks.
    QByteArray wire;
    TMemoLines* rows = Form1->memSend->Lines();
    for (int i = 0; i < rows->Count(); ++i)
        wire += rows->Get(i) + "\r\n";
    return wire;
}

// The slow-reader tests run in the network namespace of
// tests/chat/slow_reader.sh, which gives TCP small fixed buffers.
bool inSmallBuffers() { return qEnvironmentVariable("PARLINO_SMALL_BUFFERS") == "1"; }

// The kernel separates the figures with tabs and ends with a newline; simplified() makes that
// "4096 524288 524288". A file that can't be opened gives an empty array, which then fails the
// comparison.
QByteArray tcpSetting(const char* name)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().simplified() : QByteArray();
}

// A peer that accepts one connection and reads it at a steady rate: until
// it has read stopAfter bytes (then it reads no more), or until hurry(), after
// which it reads the rest at full speed to the end of the stream.
class SlowReader {
public:
    // The socket listens before the thread starts, so port() is valid at once and a connect can
    // succeed before run() accepts it. A negative stopAfter means no limit.
    SlowReader(int bytesPerSecond, qint64 stopAfter = -1)
        : m_rate(bytesPerSecond)
        , m_stopAfter(stopAfter)
    {
        m_listener = listenOn(0);
        m_thread = std::thread([this] { run(); });
    }
    // run() waits in steps of at most 100 ms and then looks at m_stop, so the join is short. The
    // listener is closed after the join because the thread may still be polling it.
    ~SlowReader()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return portOf(m_listener); }
    void hurry() { m_hurry = true; }
    // True once the stream ended or broke, false on timeout. It sleeps in the caller's thread, so
    // no window events are handled meanwhile.
    bool waitForEnd(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_ended && clock.elapsed() < timeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_ended;
    }
    // Returns a copy taken under the lock, since run() appends from its own thread.
    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    // What has reached the reader: read, and held unread by its system.
    qint64 bytesArrived() const
    {
        int unread = 0;
        const int fd = m_connection;
        // SIOCINQ gives the bytes that the kernel has received and the program has not yet read.
        // Without an open connection the count stays 0 and the bytes already read are the whole
        // answer.
        if (fd >= 0)
            ::ioctl(fd, SIOCINQ, &unread);
        std::lock_guard lock(m_mutex);
        return m_bytes.size() + unread;
    }
    // Until the first read this counts from the accept, and before that from the reader's
    // construction.
    qint64 msSinceLastRead() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastRead.load()).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    void run()
    {
        int fd = -1;
        // Waits up to 10 s for a connection, in steps of 100 ms so that the destructor is not held
        // up. If none comes the thread just ends, and waitForEnd runs into its timeout.
        for (int waited = 0; fd < 0 && !m_stop && waited < 10000; waited += 100) {
            pollfd entry { m_listener, POLLIN, 0 };
            if (::poll(&entry, 1, 100) > 0)
                fd = ::accept(m_listener, nullptr, nullptr);
        }
        if (fd < 0)
            return;
        m_connection = fd;
        const auto start = Clock::now();
        m_lastRead = start;
        qint64 read = 0;
        char buffer[65536];
        while (!m_stop) {
            // The bytes the reader should have read by now. At 20480 bytes a second, 500 ms after
            // the accept makes 10240. Measuring from the start rather than from the last read lets
            // it catch up after a delay.
            const qint64 due
                = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() * m_rate / 1000;
            // Once hurried, neither the rate nor stopAfter holds it back.
            qint64 allowed = m_hurry ? qint64(sizeof buffer) : std::min<qint64>(due - read, sizeof buffer);
            // Cuts the last read to size, so the reader stops at exactly stopAfter bytes: with
            // 100000 of 102400 read, at most 2400 more are asked for.
            if (!m_hurry && m_stopAfter >= 0)
                allowed = std::min(allowed, m_stopAfter - read);
            // Nothing is due yet, or the limit is reached. In the second case the loop idles here
            // with the connection open and unread until hurry() or the destructor, which is what a
            // stalled peer looks like to the sender.
            if (allowed <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd entry { fd, POLLIN, 0 };
            // A bare recv could block for good; the 20 ms limit brings the loop back to m_stop and
            // m_hurry.
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, size_t(allowed), 0);
            // 0 is the end of the stream, a negative value an error such as a reset. Both count as
            // the end, and what was read has been appended by then, so bytes() is complete once
            // waitForEnd returns true.
            if (n <= 0) {
                m_ended = true;
                break;
            }
            read += n;
            m_lastRead = Clock::now();
            std::lock_guard lock(m_mutex);
            m_bytes.append(buffer, n);
        }
        // Cleared before the close, so that a later bytesArrived() doesn't ask a closed
        // descriptor.
        m_connection = -1;
        ::close(fd);
    }

    const int m_rate;
    const qint64 m_stopAfter;
    int m_listener = -1;
    // The reader's thread and the test's thread share this and the members below, hence the
    // atomics.
    std::atomic<int> m_connection { -1 };
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_hurry { false };
    std::atomic<bool> m_ended { false };
    std::atomic<Clock::time_point> m_lastRead { Clock::now() };
    // Guards m_bytes; mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    std::thread m_thread;
};

// The send tests that need a namespace of their own, with its own name server
// and no route off its loopback, run in tests/chat/send_namespace.sh.
bool inSendNamespace() { return qEnvironmentVariable("PARLINO_SEND_NAMESPACE") == "1"; }

// Text of some size in rows of 100 characters.
QString rowsOf(qint64 bytes)
{
    // A row is 12 characters of "row 0000012 ", 87 of filler and the newline. The size is rounded
    // up to whole rows: 102400 gives 1024 rows, 3 MB gives 31458. The numbers make a lost or
    // swapped row show in a comparison.
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("row %1 ").arg(i, 7, 10, QLatin1Char('0')) + QString(87, 'k') + QLatin1Char('\n');
    return text;
}

}

class tst_Send : public QObject {
    Q_OBJECT
private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void wideLineGoesAsItsRows();
    void pastedWordGoesAsItsRows();
    void failureKeepsTheText_data();
    void failureKeepsTheText();
    void unansweredConnectGivesUp();
    void peerThatNeverReadsAPaste();
    void peerThatTakesNothingKeepsTheText_data();
    void peerThatTakesNothingKeepsTheText();
    void whyIsLogged_data();
    void whyIsLogged();
    void silentNameServerGivesUp();
    void slowReaderGetsTheWholeMessage();
    void readerThatStopsIsCutOff();
    void badPortTextThenMended();
    void sendingToOwnPort();
};

// The rows pin down how the field becomes bytes: code page 1251, with CR LF after each row.
void tst_Send::bytesOnTheWire_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("worked example") << QStringLiteral("Привет\nok") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\nok\r\n");
    // An empty field still makes a connection, which carries no bytes.
    QTest::newRow("empty") << QString() << QByteArray();
    // A final break ends its row and starts no new one. A second break does leave a blank row,
    // which goes as a bare CR LF.
    QTest::newRow("one row and a break") << QStringLiteral("a\n") << QByteArray("a\r\n");
    QTest::newRow("one row and two breaks") << QStringLiteral("a\n\n") << QByteArray("a\r\n\r\n");
    QTest::newRow("blank row inside") << QStringLiteral("a\n\nc") << QByteArray("a\r\n \r\nc\r\n");
    // Blank rows with text somewhere after them go as one space, those after the last text as
    // nothing but CR LF. This text therefore gives a space, a, two spaces in rows of their own, c
    // and one bare CR LF.
    QTest::newRow("blank rows inside and after")
        << QStringLiteral("\na\n\n\nc\n\n") << QByteArray(" \r\na\r\n \r\n \r\nc\r\n\r\n");
    QTest::newRow("character 1251 lacks") << QStringLiteral("a中b") << QByteArray("a?b\r\n");
    // Each of these has a replacement of several characters, such as 1/2 or kg, but a single
    // question mark is sent in its place.
    QTest::newRow("characters whose best fit is several")
        << QStringLiteral("a½bŒcﬁd㎏e") << QByteArray("a?b?c?d?e\r\n");
    QTest::newRow("space-only row") << QStringLiteral("a\n \nb") << QByteArray("a\r\n \r\nb\r\n");
}

void tst_Send::bytesOnTheWire()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    BoxCatcher boxes;
    RawListener peer;
    aimAt(peer.port());
    Form1->memSend->setPlainText(typed);
    Form1->btnSend->click();
    // The peer works beside the test, so its message may be complete a little after the click
    // returns.
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QCOMPARE(peer.messages().first(), wire);
    QCOMPARE(Form1->memSend->toPlainText(), QString());
    // A sent message is not echoed into the received text.
    QCOMPARE(Form1->memRecv->toPlainText(), QString());
    QVERIFY(boxes.texts.isEmpty());
}

void tst_Send::wideLineGoesAsItsRows()
{
    RawListener peer;
    aimAt(peer.port());
    QString typed;
    for (int i = 0; typed.size() < 400; ++i)
        typed += QStringLiteral("слово%1 ").arg(i);
    typed += QString(300, 'x'); // a word wider than the field breaks where it must
    Form1->memSend->setPlainText(typed);
    const int rowCount = Form1->memSend->Lines()->Count();
    QVERIFY(rowCount > 3);
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QByteArray wire = peer.messages().first();
    QVERIFY(wire.endsWith("\r\n"));
    wire.chop(2);
    // QByteArray splits at a single character, so the rows are cut at CR and all but the first
    // still start with the LF, which the loop removes.
    const QList<QByteArray> rows = wire.split('\r');
    QCOMPARE(rows.size(), rowCount);
    QByteArray joined;
    const QFontMetrics metrics(Form1->memSend->font());
    for (QByteArray row : rows) {
        if (row.startsWith('\n'))
            row.remove(0, 1);
        QVERIFY(!row.isEmpty());
        // Trimmed, because the space at which a row wraps may hang over the field's edge.
        QVERIFY(metrics.horizontalAdvance(CodePage::fromAnsi(row).trimmed()) <= Form1->memSend->viewport()->width());
        joined += row;
    }
    // Put together again, the rows give the typed text: wrapping neither adds nor drops a
    // character, the spaces at the breaks included.
    QCOMPARE(CodePage::fromAnsi(joined), typed);
}

void tst_Send::pastedWordGoesAsItsRows()
{
    RawListener peer;
    aimAt(peer.port());
    const QString word = longWord(300000);
    paste(Form1->memSend, word);
    TMemoLines* rows = Form1->memSend->Lines();
    const int rowCount = rows->Count();
    QVERIFY(rowCount > 300000 / TMemo::LongWordChunk);
    const QFontMetrics metrics(Form1->memSend->font());
    // The rows are recorded before the click, since a delivered message empties the field.
    QStringList shown;
    for (int i = 0; i < rowCount; ++i) {
        shown.append(rows->row(i));
        QVERIFY2(
            metrics.horizontalAdvance(shown.last()) <= Form1->memSend->viewport()->width(), qPrintable(shown.last()));
    }
    QCOMPARE(shown.join(QString()), word);
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QByteArray wire = peer.messages().first();
    QVERIFY(wire.endsWith("\r\n"));
    wire.chop(2);
    const QList<QByteArray> lines = wire.split('\r');
    QCOMPARE(lines.size(), rowCount);
    QByteArray joinedWire;
    for (int i = 0; i < rowCount; ++i) {
        // After the split at CR, every line but the first carries the LF of the one before.
        const QByteArray line = i == 0 ? lines.at(i) : lines.at(i).mid(1);
        // Comparing row by row checks where the breaks fall; the joined comparison below would
        // miss a shifted one.
        QCOMPARE(line, CodePage::toAnsi(shown.at(i)));
        joinedWire += line;
    }
    QCOMPARE(joinedWire, CodePage::toAnsi(word));
    QCOMPARE(Form1->memSend->Text(), QString());
}

void tst_Send::failureKeepsTheText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refused");
    QTest::newRow("refused port") << "127.0.0.1" << true;
    // The rows from here on aim at a peer that does listen, so a connection made in spite of the
    // bad host would show up in its messages.
    QTest::newRow("empty host") << "" << false;
    QTest::newRow("255.255.255.255") << "255.255.255.255" << false;
    QTest::newRow("name starting with a digit") << "1localhost" << false;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << false;
}

void tst_Send::failureKeepsTheText()
{
    QFETCH(QString, host);
    QFETCH(bool, refused);
    BoxCatcher boxes;
    RawListener peer;
    aimAt(refused ? refusedPort() : peer.port(), host);
    Form1->memSend->setPlainText("keep me");
    Form1->btnSend->click();
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("keep me"));
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(!Form1->TcpClient1->Active());
    // A send that goes: the peer takes connections in turn, so once it has
    // this one it would have had any that the failed send made.
    aimAt(peer.port());
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() > 0; }));
    QCOMPARE(peer.messages(), QList<QByteArray> { "keep me\r\n" });
}

void tst_Send::unansweredConnectGivesUp()
{
    FullBacklog listener;
    aimAt(listener.port());
    Form1->memSend->setPlainText("keep me");
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    qInfo("an unanswered connect held the window %lld ms", elapsed);
    // A wide bound around the 5 s limit. Linux by default keeps trying an unanswered connect for
    // about two minutes, so a send that left it to the system would fail here.
    QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("keep me"));
}

void tst_Send::peerThatNeverReadsAPaste()
{
    RawListener peer(false);
    aimAt(peer.port());
    QString paste;
    const QString row = QString(99, 'p') + QLatin1Char('\n');
    paste.reserve(10 * 1024 * 1024);
    // Rows of 100 characters up to 10 MB, rounded up: 104858 of them.
    while (paste.size() < 10 * 1024 * 1024)
        paste += row;
    Form1->memSend->setPlainText(paste);
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    qInfo("a 10 MB paste to a peer that never reads held the window %lld ms", elapsed);
    // The send gives up instead of waiting for ever; how fast it lays the rows
    // out beside its 5 s is a figure of the benchmarks, not of this test.
    QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
    QCOMPARE(Form1->memSend->toPlainText().size(), paste.size());
}

void tst_Send::peerThatTakesNothingKeepsTheText_data()
{
    QTest::addColumn<int>("bytes");
    // 100 KB may fit whole into the sender's own socket buffer, so writes that succeed must not
    // count as delivery. 3 MB is there for a message that has to wait for room.
    QTest::newRow("100 KB") << 100 * 1024;
    QTest::newRow("3 MB") << 3 * 1024 * 1024;
}

void tst_Send::peerThatTakesNothingKeepsTheText()
{
    QFETCH(int, bytes);
    // Its program hangs: it accepted, and its system takes 4 KB at most.
    RawListener peer(false, 4096);
    aimAt(peer.port());
    const QString typed = rowsOf(bytes);
    Form1->memSend->setPlainText(typed);
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    qInfo("%d bytes to a peer that takes nothing: kept after %lld ms", bytes, clock.elapsed());
    // The connection was made, so the text was kept because of the stall and not because of a
    // failed connect.
    QCOMPARE(peer.count(), 1);
    QCOMPARE(Form1->memSend->toPlainText(), typed);
    QVERIFY(!Form1->TcpClient1->Active());
}

void tst_Send::whyIsLogged_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("peer"); // refused, unanswered, hanging, listening
    // A regular expression for the end of the logged line, with WIRE standing for the message's
    // length in bytes.
    QTest::addColumn<QString>("why"); // empty: delivered, nothing logged
    QTest::addColumn<bool>("needsNamespace");

    QTest::newRow("delivered") << "127.0.0.1"
                               << "listening"
                               << "" << false;
    QTest::newRow("refused") << "127.0.0.1"
                             << "refused"
                             << "refused$" << false;
    QTest::newRow("no answer") << "127.0.0.1"
                               << "unanswered"
                               << "no answer within 5 s$" << false;
    QTest::newRow("stalled") << "127.0.0.1"
                             << "hanging"
                             << "stalled after \\d+ of WIRE bytes$" << false;
    QTest::newRow("not an address") << "0.0.0.0"
                                    << "listening"
                                    << "not an address$" << false;
    // Not in /etc/hosts, and a label over 63 characters cannot become a DNS
    // query: the lookup fails without asking any server.
    QTest::newRow("name not found") << QString(64, 'x') + ".example"
                                    << "listening"
                                    << "name not found$" << false;
    // The namespace has no route off its loopback; elsewhere a default route would take this
    // address and the send would fail differently.
    QTest::newRow("no route") << "10.53.9.9"
                              << "listening"
                              << "no route$" << true;
    QTest::newRow("name lookup out of time") << "silent"
                                             << "listening"
                                             << "name lookup out of time \\(5 s\\)$" << true;
}

void tst_Send::whyIsLogged()
{
    QFETCH(QString, host);
    QFETCH(QString, peer);
    QFETCH(QString, why);
    QFETCH(bool, needsNamespace);
    if (needsNamespace && !inSendNamespace())
        QSKIP("needs the namespace of tests/chat/send_namespace.sh");
    // Declared out here so that the chosen peer lives until the end of the test. Just the one the
    // row needs is made.
    std::optional<RawListener> listener;
    std::optional<FullBacklog> backlog;
    quint16 port = 0;
    if (peer == "refused") {
        port = refusedPort();
    } else if (peer == "unanswered") {
        backlog.emplace();
        port = backlog->port();
    } else {
        // Only "listening" reads what it gets.
        listener.emplace(peer == "listening", 4096);
        port = listener->port();
    }
    aimAt(port, host);
    // "hello" with its CR LF is 7 bytes and would fit into the 4 KB that the hanging peer's system
    // takes, so it would arrive. 1023 rows of 100 characters do not fit.
    Form1->memSend->setPlainText(peer == "hanging" ? rowsOf(100 * 1024 - 100) : QStringLiteral("hello"));
    // Done after the text is set, because the length depends on how the field wraps it.
    why.replace(QStringLiteral("WIRE"), QString::number(wireOfMemSend().size()));
    // Starts collecting right before the click, so the lines can be tied to this one send.
    NetLog log({ QtInfoMsg });
    Form1->btnSend->click();
    const QStringList lines = log.lines();
    if (why.isEmpty()) {
        QCOMPARE(lines, QStringList());
        QCOMPARE(Form1->memSend->toPlainText(), QString());
        return;
    }
    QCOMPARE(lines.size(), 1);
    const QString target = QStringLiteral("message not sent to %1:%2: ").arg(host).arg(port);
    QVERIFY2(lines.first().startsWith(target), qPrintable(lines.first()));
    // The match may start anywhere in the line, but the $ of the pattern allows nothing after the
    // reason.
    QVERIFY2(QRegularExpression(why).match(lines.first()).hasMatch(), qPrintable(lines.first()));
    QVERIFY(!Form1->memSend->toPlainText().isEmpty());
}

void tst_Send::silentNameServerGivesUp()
{
    if (!inSendNamespace())
        QSKIP("needs the silent name server of tests/chat/send_namespace.sh");
    // A name the namespace's server never answers, with two search domains
    // before it: glibc alone would wait 5 s twice for each of the three.
    RawListener peer;
    aimAt(peer.port(), QStringLiteral("silent"));
    Form1->memSend->setPlainText("keep me");
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    qInfo("a name that its server never answers held the window %lld ms", elapsed);
    // The lookup's limit of 5 s with some room. The waits described above would come to 30 s.
    QVERIFY2(elapsed < 8000, qPrintable(QString::number(elapsed)));
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("keep me"));
    QCOMPARE(peer.count(), 0);
    // A name from the hosts file is answered at once, as before.
    aimAt(peer.port(), QStringLiteral("localhost"));
    // Also shows that the lookup given up before does not stand in the way of the next send.
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QCOMPARE(Form1->memSend->toPlainText(), QString());
}

void tst_Send::slowReaderGetsTheWholeMessage()
{
    if (!inSmallBuffers())
        QSKIP("needs the small buffers of a namespace of its own (tests/chat/slow_reader.sh)");
    // Without these buffers the figures below don't hold, so the test first makes sure of them.
    QCOMPARE(tcpSetting("tcp_wmem"), QByteArray("4096 524288 524288"));
    // 720 KB: some 500 KB fill the two buffers at once, the rest goes at the
    // reader's 20 KB/s, which takes well over the 5 s stall limit.
    QString typed;
    // A row is 98 characters and, on the wire, CR LF: 100 bytes, or 720000 in all if none wraps.
    // The 220 KB or so beyond the buffers take nearly 11 s at 20 KB/s, so the limit has to restart
    // with progress rather than cover the whole send.
    for (int i = 0; i < 7200; ++i)
        typed += QStringLiteral("row %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(88, 'r') + QLatin1Char('\n');
    Form1->memSend->setPlainText(typed);
    const QByteArray wire = wireOfMemSend();
    SlowReader peer(20 * 1024);
    aimAt(peer.port());
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    // Emptied only once the reader's system had every byte.
    const qint64 arrived = peer.bytesArrived();
    // Called after the count was taken, so the faster reading can't hide a message that had not
    // yet arrived. At the old rate the rest would take far longer than the 10 s allowed.
    peer.hurry();
    QVERIFY(peer.waitForEnd(10000));
    QVERIFY2(arrived >= wire.size(), qPrintable(QStringLiteral("%1 of %2").arg(arrived).arg(wire.size())));
    qInfo("a %lld-byte message to a reader of 20 KB/s: the send took %lld ms", qint64(wire.size()), elapsed);
    QCOMPARE(peer.bytes().size(), wire.size());
    QCOMPARE(peer.bytes(), wire);
    QCOMPARE(Form1->memSend->toPlainText(), QString());
}

void tst_Send::readerThatStopsIsCutOff()
{
    if (!inSmallBuffers())
        QSKIP("needs the small buffers of a namespace of its own (tests/chat/slow_reader.sh)");
    QCOMPARE(tcpSetting("tcp_wmem"), QByteArray("4096 524288 524288"));
    QString typed;
    // With CR LF a row is 101 bytes, so at least 808000 in all: more than the 100 KB read and some
    // 500 KB of buffers can hold, which keeps the sender waiting when the reader stops.
    for (int i = 0; i < 8000; ++i)
        typed += QString(99, 's') + QLatin1Char('\n');
    Form1->memSend->setPlainText(typed);
    // Reads for about 5 s, 102400 bytes at 20480 a second, and then keeps the connection open
    // without reading.
    SlowReader peer(20 * 1024, 100 * 1024);
    aimAt(peer.port());
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    const qint64 afterLastRead = peer.msSinceLastRead();
    qInfo("a reader that stopped after 100 KB: the send took %lld ms, and ended %lld ms after the last read", elapsed,
        afterLastRead);
    QCOMPARE(peer.bytes().size(), 100 * 1024);
    // The reader's kernel tells of what was read in steps, so the last
    // progress that the sender sees may come up to a step before the last read.
    QVERIFY2(afterLastRead >= 3000, qPrintable(QString::number(afterLastRead)));
    QVERIFY2(elapsed < 60000, qPrintable(QString::number(elapsed)));
    QCOMPARE(Form1->memSend->toPlainText(), typed);
}

void tst_Send::badPortTextThenMended()
{
    BoxCatcher boxes;
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    // The trailing space is what makes the port invalid, and the message shows that the text is
    // quoted as typed.
    Form1->edtRemotePort->setText("566 ");
    Form1->memSend->setPlainText("hello");
    Form1->btnSend->click();
    QCOMPARE(boxes.texts, QStringList { "'566 ' is not a valid integer value." });
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("hello"));
    QVERIFY(!Form1->TcpClient1->Active());
    // The same window sends once the port is mended, so the failed try left nothing behind that
    // blocks it.
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QCOMPARE(peer.messages().first(), QByteArray("hello\r\n"));
    QCOMPARE(Form1->memSend->toPlainText(), QString());
}

void tst_Send::sendingToOwnPort()
{
    // The window is both sender and receiver here. The system completes the connection and holds
    // the bytes even while the click keeps the window busy, so the send can finish before the
    // window shows them.
    const quint16 port = listenOnFreePort();
    aimAt(port);
    Form1->memSend->setPlainText("to myself\ntwo");
    Form1->btnSend->click();
    QCOMPARE(Form1->memSend->toPlainText(), QString());
    // The received text arrives through the event loop after the click, hence the wait. The three
    // rows are the line naming the sender and the two rows sent.
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    QCOMPARE(transcript(), (QStringList { "localhost: ", "to myself", "two" }));
}

PARLINO_WINDOW_TEST_MAIN(tst_Send)
#include "tst_send.moc"
