/*
 * Exercises the receiving half of the chat window over real loopback TCP connections and compares
 * what the window ends up showing. A test usually opens a listener with listenOnFreePort, sends
 * bytes from the test's own thread or another, and lets waitUntil run until the transcript has the
 * expected lines. Reading goes on apart from the main thread, so Synchronizer::pending tells how
 * many messages have been read but not yet shown. Form1 is shared by the tests and rebuilt around
 * each of them. The two tests about host names skip themselves unless an environment variable says
 * that their network namespace is set up.
 */
#include "codepage.h"
#include "windowtest.h"

#include <QClipboard>

#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

using namespace TestSupport;

namespace {

// Sends one message from a source address of the test's namespace and
// returns how long the receiver held the connection after the last byte, or -1.
qint64 sendFrom(const QByteArray& source, quint16 port, const QByteArray& bytes)
{
    // The result is the receiver's holding time in milliseconds; a failure to bind, connect or
    // write, or no close within 20 s, gives -1.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_aton(source.constData(), &address.sin_addr);
    // Binding before connecting fixes the source address that the receiver looks up. The port is
    // still zero here, so the kernel picks a free one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The same structure now becomes the destination: the receiver's port on loopback, while the
    // socket keeps the source it was bound to.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !writeAll(fd, bytes)) {
        ::close(fd);
        return -1;
    }
    ::shutdown(fd, SHUT_WR);
    // Started after the sending side is shut, so connecting and writing do not count, only the
    // time the receiver keeps its end open.
    QElapsedTimer held;
    held.start();
    pollfd ready { fd, POLLIN, 0 };
    char byte;
    // A receive of 0 or less means the peer closed or reset the connection. A byte of data, or 20
    // s without an event, makes the result -1.
    const bool closed = ::poll(&ready, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    ::close(fd);
    return closed ? held.elapsed() : -1;
}

// Each message shown puts in one header line, so this counts messages. The comparison is with the
// whole line, so a body line that merely contains the name does not count.
int countHeaders(const QStringList& lines)
{
    return int(std::count(lines.begin(), lines.end(), QStringLiteral("localhost: ")));
}

// Sends while the main thread is busy (as in a send), until the message
// waits for it; the number of calls waiting then.
int sendWhileBlocked(quint16 port, const QByteArray& bytes)
{
    // The lambda holds references to the parameters, which is sound because the thread is joined
    // before the function returns.
    std::thread sender([&] { sendMessage(port, bytes); });
    QElapsedTimer clock;
    clock.start();
    // Sleeps instead of calling waitUntil: running the event loop here would deliver the message
    // and empty the queue being measured. After 3 s it gives up, and the caller sees 0 where it
    // expects 1.
    while (Synchronizer::pending() == 0 && clock.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sender.join();
    return Synchronizer::pending();
}

// The texts that the window has given to a screen reader.
QStringList spokenOf(const QSignalSpy& spy)
{
    // Each recorded emission is a list of arguments, and the text spoken is the first of them.
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts.append(arguments.at(0).toString());
    return texts;
}

}

// Qt Test runs init and cleanup around every test function and every data row, so limits, bounds
// and text set on Form1 by one case do not reach the next. A slot ending in _data supplies the
// rows for the slot of the same name.
class tst_Receive : public QObject {
    Q_OBJECT
private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void workedExampleFromSocat();
    void messages_data();
    void messages();
    void oversizedMessageIsCut();
    void silentPeerIsCut();
    void concurrentPeersAppearAsBlocks();
    void burstOfFiveHundred();
    void sameTextDoesNothing();
    void badPortTextThenMended();
    void newPortWhileAMessageIsRead();
    void secondCopyOnTheSamePort();
    void waitsBehindAModalWindow();
    void aMessageGoingInWaitsBehindAModalWindow();
    void showsRightAfterABlockedMainThread();
    void deliveryForAWindowThatHasGone();
    void transcriptKeepsTheNewestWithinItsBounds_data();
    void transcriptKeepsTheNewestWithinItsBounds();
    void viewFollowsAndCursorAtLastLine_data();
    void viewFollowsAndCursorAtLastLine();
    void longWordCopiesBackWhole();
    void senderWithoutAName();
    void nameServerThatIsSlow_data();
    void nameServerThatIsSlow();
    void spokenByAScreenReader_data();
    void spokenByAScreenReader();
    void aBurstIsSpokenInTwoTexts_data();
    void aBurstIsSpokenInTwoTexts();
};

// Checks the receiver against an independent sender: six bytes of the code page must come out as
// the six letters of the first line, followed by a plain ASCII line.
void tst_Receive::workedExampleFromSocat()
{
    const quint16 port = listenOnFreePort();
    QProcess socat;
    // With -u socat copies one way only, from its standard input to the connection, and ends when
    // that input ends.
    socat.start("socat", { "-u", "STDIN", QStringLiteral("TCP:127.0.0.1:%1").arg(port) });
    QVERIFY(socat.waitForStarted());
    socat.write("\xcf\xf0\xe8\xe2\xe5\xf2\r\nok\r\n");
    // Gives socat its end of input; without it the process would go on waiting and waitForFinished
    // would run into its timeout.
    socat.closeWriteChannel();
    QVERIFY(socat.waitForFinished());
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // macro arguments.
    QCOMPARE(transcript(), (QStringList { "localhost: ", "Привет", "ok" }));
}

void tst_Receive::messages_data()
{
    // Each chunk is handed over separately to sendChunks, so a row can choose where the byte
    // stream is split; the second column is the whole transcript expected for that message.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("two lines") << L { "a\r\nb\r\n" } << QStringList { "localhost: ", "a", "b" };
    // A connection that closes without a byte still counts as a message and shows its header.
    QTest::newRow("empty connection") << L {} << QStringList { "localhost: " };
    // An empty line ends what is shown of a message: "a" appears, while the blank line and the "c"
    // after it do not.
    QTest::newRow("second of three empty") << L { "a\r\n\r\nc\r\n" } << QStringList { "localhost: ", "a" };
    // The break is split between two writes, yet must count as one; taken as two, it would leave
    // an empty line and hide "b".
    QTest::newRow("CR and LF in separate writes") << L { "a\r", "\nb\r\n" } << QStringList { "localhost: ", "a", "b" };
    QTest::newRow("line longer than any read")
        << L { QByteArray(100000, 'x') + "\r\n" } << QStringList { "localhost: ", QString(100000, 'x') };
    QTest::newRow("last line without CR LF") << L { "a\r\nb" } << QStringList { "localhost: ", "a", "b" };
    // The length is given because the data starts with a NUL, where a plain C string would end.
    // The five bytes are the NUL, two letters, CR and LF; the NUL is shown as the replacement
    // character.
    QTest::newRow("NUL and high bytes") << L { QByteArray("\0\xe0\xff\r\n", 5) }
                                        << QStringList { "localhost: ", QStringLiteral("\uFFFDая") };
}

void tst_Receive::messages()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    const quint16 port = listenOnFreePort();
    QVERIFY(sendChunks(port, chunks));
    // Waits for at least the expected number of lines, so surplus lines lead to the exact
    // comparison below, which prints the difference, and not to a timeout.
    QVERIFY(waitUntil([&] { return transcript().size() >= lines.size(); }));
    // A later message of the same sender goes in after this one is wholly in:
    // once it shows, nothing more of this one can come.
    QVERIFY(sendMessage(port, "later\r\n"));
    QVERIFY(waitUntil([&] { return transcript().endsWith(QStringLiteral("later")); }));
    QCOMPARE(transcript(), (lines + QStringList { "localhost: ", "later" }));
}

// With a limit of 10 bytes, "abc" and its CR LF use 5, which leaves 5 for "defgh"; the rest of
// that line and "more" are dropped.
void tst_Receive::oversizedMessageIsCut()
{
    Form1->TcpServer1->setByteLimit(10);
    const quint16 port = listenOnFreePort();
    // This end stays open until after the comparison, so it is the limit that finishes the message
    // and not a close by the sender.
    int peer = connectTo(port);
    writeAll(peer, "abc\r\ndefghijkl\r\nmore\r\n");
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    QCOMPARE(transcript(), (QStringList { "localhost: ", "abc", "defgh" }));
    ::close(peer);
}

// The peer sends one line and then neither writes nor closes. After 300 ms of silence the receiver
// must finish by itself and show what had come so far.
void tst_Receive::silentPeerIsCut()
{
    Form1->TcpServer1->setIdleTimeoutMs(300);
    const quint16 port = listenOnFreePort();
    int peer = connectTo(port);
    writeAll(peer, "a\r\n");
    QVERIFY(waitUntil([] { return transcript().size() == 2; }, 3000));
    QCOMPARE(transcript(), (QStringList { "localhost: ", "a" }));
    ::close(peer);
}

// Blocks stand in the order in which messages finish, not in which connections open: the first
// peer connects earlier but closes later, so its two lines come second and are not mixed with the
// other's.
void tst_Receive::concurrentPeersAppearAsBlocks()
{
    const quint16 port = listenOnFreePort();
    int first = connectTo(port);
    writeAll(first, "a1\r\n");
    QVERIFY(sendMessage(port, "b1\r\nb2\r\n"));
    // Exactly three lines: the header and both "b" lines. "a1" was sent before them but is held
    // back while its connection is open.
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    writeAll(first, "a2\r\n");
    ::close(first);
    QVERIFY(waitUntil([] { return transcript().size() == 6; }));
    QCOMPARE(transcript(), (QStringList { "localhost: ", "b1", "b2", "localhost: ", "a1", "a2" }));
}

void tst_Receive::burstOfFiveHundred()
{
    // Ten threads send 50 messages each, which makes 500 headers and, with two lines under each
    // header, 1500 lines.
    const quint16 port = listenOnFreePort();
    std::atomic<int> sent { 0 };
    std::vector<std::thread> senders;
    for (int t = 0; t < 10; ++t) {
        // The thread number is copied because the loop changes t while the threads run; the
        // counter and the port are shared by reference.
        senders.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                sent += sendMessage(
                    port, "from " + QByteArray::number(t) + "\r\nnumber " + QByteArray::number(i) + "\r\n");
        });
    }
    QVERIFY(waitUntil([&] { return countHeaders(transcript()) == 500; }, 30000));
    for (auto& sender : senders)
        sender.join();
    QCOMPARE(sent.load(), 500);
    // With the total fixed at 1500, stepping by three puts each index on a header, so a single
    // line out of place would show up in the checks below.
    const QStringList lines = transcript();
    QCOMPARE(lines.size(), 1500);
    // Each message stands whole: header, then its two lines.
    for (int i = 0; i < lines.size(); i += 3) {
        QCOMPARE(lines[i], QStringLiteral("localhost: "));
        QVERIFY(lines[i + 1].startsWith("from "));
        QVERIFY(lines[i + 2].startsWith("number "));
    }
}

void tst_Receive::sameTextDoesNothing()
{
    // Records the message boxes that come up from here on; the empty list at the end shows that
    // the click raised none.
    BoxCatcher boxes;
    const quint16 port = listenOnFreePort();
    int held = connectTo(port);
    QVERIFY(held >= 0);
    Form1->btnActivateServer->click(); // the same text: the listener is not reopened
    writeAll(held, "still here\r\n");
    ::close(held);
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    QVERIFY(boxes.texts.isEmpty());
}

// Follows three clicks: a text that is no number gives one error box and stops listening, the same
// text again does nothing, and a valid number starts listening again.
void tst_Receive::badPortTextThenMended()
{
    BoxCatcher boxes;
    const quint16 port = listenOnFreePort();
    Form1->edtLocalPort->setText("abc");
    Form1->btnActivateServer->click();
    QCOMPARE(boxes.texts, QStringList { "'abc' is not a valid integer value." });
    QCOMPARE(boxes.captions, QStringList { QString() });
    QCOMPARE(boxes.icons, QList<QMessageBox::Icon> { QMessageBox::Critical });
    QCOMPARE(boxes.buttonCounts, QList<int> { 1 });
    QCOMPARE(boxes.defaultIsOk, QList<bool> { true });
    // The bad text has also closed the listener that was open on the earlier port, so a connection
    // to it is refused.
    QCOMPARE(connectTo(port), -1);

    Form1->btnActivateServer->click();
    QCOMPARE(boxes.texts.size(), 1); // stalled with the same text: nothing at all

    // This is the number used before the bad text. It still reopens the listener, because the text
    // differs from that of the last click.
    Form1->edtLocalPort->setText(QString::number(port));
    Form1->btnActivateServer->click();
    QVERIFY(sendMessage(port, "back\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    // Still the one box from the first bad click: mending the port raises none.
    QCOMPARE(boxes.texts.size(), 1);
}

// Changing the port closes the old listener but not the connections it has already accepted: the
// message begun on the old port can still be finished and shown whole.
void tst_Receive::newPortWhileAMessageIsRead()
{
    const quint16 oldPort = listenOnFreePort();
    int peer = connectTo(oldPort);
    writeAll(peer, "begun\r\n");
    // The port changes only after this wait, so that the case tested is a message being read and
    // not a connection still waiting to be accepted.
    QVERIFY(waitUntil([&] { return readInFull(peer); }));
    // A second call moves the same window to another port.
    const quint16 newPort = listenOnFreePort();
    QCOMPARE(connectTo(oldPort), -1);
    writeAll(peer, "ended\r\n");
    ::close(peer);
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    QVERIFY(sendMessage(newPort, "new\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 5; }));
    QCOMPARE(transcript(), (QStringList { "localhost: ", "begun", "ended", "localhost: ", "new" }));
}

// A second window set to a port already in use stays quiet: it counts as active but is not
// listening, shows no box, and messages go on reaching the first window.
void tst_Receive::secondCopyOnTheSamePort()
{
    BoxCatcher boxes;
    const quint16 port = listenOnFreePort();
    TForm1 second;
    second.edtLocalPort->setText(QString::number(port));
    second.btnActivateServer->click();
    QVERIFY(second.TcpServer1->Active());
    QVERIFY(!second.TcpServer1->Listening());
    QVERIFY(sendMessage(port, "to the first\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    QCOMPARE(second.memRecv->toPlainText(), QString());
    QVERIFY(boxes.texts.isEmpty());
}

void tst_Receive::waitsBehindAModalWindow()
{
    const quint16 port = listenOnFreePort();
    // The value -1 cannot come from either count, so a dialog whose timers never ran is told apart
    // from one during which nothing was shown.
    int shownDuringDialog = -1;
    int waitingDuringDialog = -1;
    // Runs once waitUntil below starts the event loop. The dialog then runs a loop of its own
    // inside this call, where the two inner timers fire.
    QTimer::singleShot(0, [&] {
        QDialog dialog(Form1);
        QTimer::singleShot(0, [&] {
            for (int i = 0; i < 3; ++i) {
                sendMessage(port, "m" + QByteArray::number(i) + "\r\n");
                QElapsedTimer clock;
                clock.start();
                // Waits until this message has joined the queue before sending the next, which
                // fixes the order m0, m1, m2. For i = 1, say, it goes on until two are pending.
                while (Synchronizer::pending() <= i && clock.elapsed() < 2000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Looks while the dialog is still open. Its loop has been free to deliver by then, so
        // three messages pending and no lines shown mean they are held back on purpose.
        QTimer::singleShot(500, [&] {
            shownDuringDialog = int(transcript().size());
            waitingDuringDialog = Synchronizer::pending();
            dialog.accept();
        });
        dialog.exec();
    });
    QVERIFY(waitUntil([] { return transcript().size() == 6; }));
    QCOMPARE(shownDuringDialog, 0);
    QCOMPARE(waitingDuringDialog, 3);
    QCOMPARE(transcript(), (QStringList { "localhost: ", "m0", "localhost: ", "m1", "localhost: ", "m2" }));
}

void tst_Receive::aMessageGoingInWaitsBehindAModalWindow()
{
    // Long enough to go in over many turns of the loop; a dialog opens after
    // the first of them.
    const quint16 port = listenOnFreePort();
    const QString token = longWord(1000000);
    // Sends from a thread of its own because the main thread has to run the event loop, which puts
    // the text in and opens the dialog.
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i)
            sendMessage(port, CodePage::toAnsi(token) + "\r\n");
    });
    QTextDocument* document = Form1->memRecv->document();
    int atOpen = -1;
    int atClose = -1;
    bool opened = false;
    // The signal comes with each change to the document, so the flag lets only the first one open
    // a dialog.
    QMetaObject::Connection first = connect(document, &QTextDocument::contentsChanged, [&] {
        if (opened)
            return;
        opened = true;
        // Opened from a timer and not straight from the signal, since a dialog's event loop would
        // otherwise run in the middle of the edit that is reporting its change.
        QTimer::singleShot(0, [&] {
            QDialog dialog(Form1);
            QTimer::singleShot(0, [&] { atOpen = document->characterCount(); });
            QTimer::singleShot(400, [&] {
                // Compared with the count taken when the dialog's loop began: equal numbers 400 ms
                // apart mean that no further part of the message went in behind it.
                atClose = document->characterCount();
                dialog.accept();
            });
            dialog.exec();
        });
    });
    // Under ThreadSanitizer the three take half a minute.
    const bool arrived = waitUntil([] { return transcript().size() == 6; }, 120000);
    disconnect(first);
    // Joined before the first check that can leave the function, because destroying a thread that
    // is still joinable ends the program.
    sender.join();
    QVERIFY(arrived);
    // Even an empty document counts one character, so this fails only if the dialog never ran and
    // the -1 is still there.
    QVERIFY(atOpen > 0);
    QCOMPARE(atClose, atOpen);
    // Headers are at 0, 2 and 4, so index 5 is the text of the third message. It must be whole
    // although the first was interrupted.
    QCOMPARE(transcript().at(5), token);
}

void tst_Receive::showsRightAfterABlockedMainThread()
{
    // The worker reads while the main thread is busy.
    QCOMPARE(sendWhileBlocked(listenOnFreePort(), "while blocked\r\n"), 1);
    // The message has been read but the event loop has not run since, so nothing can be shown yet.
    // The short limit of 500 ms on the next wait checks that it then appears promptly.
    QCOMPARE(transcript().size(), 0);
    QVERIFY(waitUntil([] { return transcript().size() == 2; }, 500));
}

void tst_Receive::deliveryForAWindowThatHasGone()
{
    // A message waits for the main thread while its window closes and a new
    // one opens, perhaps where the old one was in memory: it goes nowhere.
    QCOMPARE(sendWhileBlocked(listenOnFreePort(), "to the old window\r\n"), 1);
    // The message is still pending here, so its delivery will run after the window it was meant
    // for has been destroyed.
    destroyWindows();
    createWindows();
    const quint16 newPort = listenOnFreePort();
    // The count must fall to 0 even so: the delivery is taken off the queue and leaves the new
    // transcript empty.
    QVERIFY(waitUntil([] { return Synchronizer::pending() == 0; }));
    QCOMPARE(transcript().size(), 0);
    // The new window's own messages still come; the transcript holding just
    // this one once it shows proves the old window's never came here.
    QVERIFY(sendMessage(newPort, "to the new one\r\n"));
    QVERIFY(waitUntil([] { return transcript() == QStringList { "localhost: ", "to the new one" }; }));
}

void tst_Receive::transcriptKeepsTheNewestWithinItsBounds_data()
{
    // The first two columns are the bounds, where 0 sets no bound of that kind, and the last is
    // how many of the newest messages remain.
    QTest::addColumn<qint64>("characters");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("kept");
    const QList<QByteArray> three { "first", "second", "third" };
    // Each block is "localhost: \n" and its line: 18 and 19 characters.
    QTest::newRow("in characters") << qint64(40) << 0 << three << 2;
    // Each message takes two blocks, a header and a line. Three make 6, over the bound of 4, so
    // the first goes and two stay.
    QTest::newRow("in blocks") << qint64(0) << 4 << three << 2;
    // Even the newest message alone, at 18 characters, is over the bound of 10, and it stays all
    // the same.
    QTest::newRow("the newest stays, however large") << qint64(10) << 0 << three << 1;
    // A line is stored in blocks of up to 512 characters, so 1500 make three: 512, 512 and 476.
    // With the header that is 4 blocks, and the 2 of "short" bring it to 6, over the bound of 5.
    // Counted as one block, the long line would have let both stay.
    QTest::newRow("a long line counts its pieces")
        << qint64(0) << 5 << QList<QByteArray> { "short", QByteArray(1500, 'x') } << 1;
    QTest::newRow("within the bounds") << qint64(1000) << 100 << three << 3;
}

void tst_Receive::transcriptKeepsTheNewestWithinItsBounds()
{
    QFETCH(qint64, characters);
    QFETCH(int, blocks);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, kept);
    Form1->memRecv->Lines()->setBounds(characters, blocks);
    const quint16 port = listenOnFreePort();
    QStringList everything;
    for (const QByteArray& line : sent) {
        QVERIFY(sendMessage(port, line + "\r\n"));
        // Each message must show before the next is sent, which fixes their order; the newest is
        // at the end whatever has been trimmed from the top.
        QVERIFY(waitUntil([&] { return transcript().endsWith(QString::fromLatin1(line)); }));
        everything << QStringLiteral("localhost: ") << QString::fromLatin1(line);
    }
    // Whole messages go from the top; what stays is the text as sent.
    QCOMPARE(transcript(), everything.mid(everything.size() - 2 * kept));
    // The cursor is in the block where the newest line starts. For the line of 1500 characters
    // that block holds the first 512.
    QCOMPARE(Form1->memRecv->textCursor().block().text(), QString::fromLatin1(sent.last()).left(512));
    // More goes on in after a trim, and a clear starts the count again.
    Form1->memRecv->Lines()->Clear();
    QVERIFY(sendMessage(port, "after\r\n"));
    QVERIFY(waitUntil([] { return transcript() == QStringList { "localhost: ", "after" }; }));
}

void tst_Receive::viewFollowsAndCursorAtLastLine_data()
{
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<bool>("atTheEnd");
    // A line taller than the view shows from its start, where the cursor is.
    QTest::newRow("short lines") << QByteArray("line 99") << true;
    // Both long rows come to 60000 characters, one without a place to wrap at and one with spaces,
    // so each kind of wrapping is covered.
    QTest::newRow("a long word last") << QByteArray(60000, 'w') << false;
    QTest::newRow("a long line of prose last") << QByteArray("a few words ").repeated(5000) << false;
}

void tst_Receive::viewFollowsAndCursorAtLastLine()
{
    QFETCH(QByteArray, last);
    QFETCH(bool, atTheEnd);
    const quint16 port = listenOnFreePort();
    QByteArray message;
    for (int i = 0; i < 99; ++i)
        message += "line " + QByteArray::number(i) + "\r\n";
    message += last + "\r\n";
    QVERIFY(sendMessage(port, message));
    QVERIFY(waitUntil([] { return transcript().size() == 101; }));
    TMemo* memo = Form1->memRecv;
    const QTextCursor cursor = memo->textCursor();
    // A long line's first block holds its start.
    const QString first = cursor.block().text();
    QVERIFY2(!first.isEmpty() && QString::fromLatin1(last).startsWith(first), qPrintable(first.left(40)));
    // The block equals the whole line only when the line is shorter than 512 characters; a longer
    // one continues in further blocks.
    QCOMPARE(first == QString::fromLatin1(last), last.size() < 512);
    QCOMPARE(cursor.positionInBlock(), 0);
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
    QScrollBar* bar = memo->verticalScrollBar();
    // Makes sure the text is taller than the view; otherwise value and maximum would both be 0 and
    // the next comparison would tell nothing.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value() == bar->maximum(), atTheEnd);
}

void tst_Receive::longWordCopiesBackWhole()
{
    const quint16 port = listenOnFreePort();
    // The word has 3001 characters, so it is stored in six blocks, five of 512 and one of 441.
    // Copying must join them without line breaks, and the one byte above ASCII must come back as
    // its letter.
    const QByteArray word = QByteArray(1500, 'w') + "\xe9" + QByteArray(1500, 'z');
    QVERIFY(sendMessage(port, word + "\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    Form1->memRecv->selectAll();
    Form1->memRecv->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("localhost: \n") + CodePage::fromAnsi(word));
}

void tst_Receive::senderWithoutAName()
{
    // Run inside a network namespace whose hosts file names no address.
    if (qEnvironmentVariable("PARLINO_NO_NAMES") != "1")
        QSKIP("needs a namespace without names (tests/no_name_header.sh)");
    // Confirms the setting first: the lookup gives an empty name, so the header below is only the
    // colon and space that follow a name.
    QCOMPARE(HostNameOf("127.0.0.1"), QByteArray());
    const quint16 port = listenOnFreePort();
    QVERIFY(sendMessage(port, "a\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    QCOMPARE(transcript(), (QStringList { ": ", "a" }));
}

void tst_Receive::nameServerThatIsSlow_data()
{
    // The namespace's name server (tests/e2e/name_server.py) answers each
    // source address in its own way; none is in its hosts file.
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("firstHeader");
    QTest::addColumn<bool>("answerLate");
    QTest::addColumn<QString>("secondHeader");
    // Without an answer the name stays empty, and both messages show the bare header.
    QTest::newRow("never answers") << QByteArray("10.53.0.1") << ": " << false << ": ";
    // 0.3 s is within the deadline of about 1 s, so the first message already has the name.
    QTest::newRow("answers in 0.3 s") << QByteArray("10.53.0.2") << "quick.test: " << false << "quick.test: ";
    // 3 s is past the deadline, so the first message goes out without a name; the answer arrives
    // later and serves the second.
    QTest::newRow("answers in 3 s") << QByteArray("10.53.0.3") << ": " << true << "slow.test: ";
}

void tst_Receive::nameServerThatIsSlow()
{
    if (qEnvironmentVariable("PARLINO_SLOW_NAME_SERVER") != "1")
        QSKIP("needs a namespace with a slow name server (tests/e2e/slow_name_server.sh)");
    QFETCH(QByteArray, source);
    QFETCH(QString, firstHeader);
    QFETCH(bool, answerLate);
    QFETCH(QString, secondHeader);
    const quint16 port = listenOnFreePort();
    const QStringList headers { firstHeader, secondHeader };
    for (int message = 0; message < 2; ++message) {
        // The late answer fills the cache: asking for the name waits at most
        // its deadline and starts no second lookup while one is under way.
        if (message == 1 && answerLate)
            QVERIFY(waitUntil([&] { return HostNameOf(source) + ": " == secondHeader.toLatin1(); }, 8000));
        const QString text = QStringLiteral("message %1").arg(message);
        // The value -2 means the sender is still running, which keeps it apart from the -1 that
        // sendFrom returns on failure.
        std::atomic<qint64> held { -2 };
        QElapsedTimer shown;
        shown.start();
        // sendFrom blocks until the receiver closes, so it needs its own thread while the main
        // thread runs the loop that shows the message.
        std::thread sender([&] { held = sendFrom(source, port, text.toLatin1() + "\r\n"); });
        const bool appeared = waitUntil([&] { return transcript().endsWith(text); }, 15000);
        const qint64 shownMs = shown.elapsed();
        // Longer than the 20 s for which sendFrom polls, so a receiver that never closes ends as
        // -1 and is caught by the check on the holding time.
        QVERIFY(waitUntil([&] { return held != -2; }, 25000));
        sender.join();
        qInfo("%s, message %d: shown after %lld ms, sender held %lld ms", source.constData(), message + 1, shownMs,
            held.load());
        QVERIFY(appeared);
        // Only the last two lines are compared, since on the second pass the first message is
        // still above them.
        QCOMPARE(transcript().mid(transcript().size() - 2), (QStringList { headers[message], text }));
        // Never the resolver's 10 s: the deadline is about 1 s.
        QVERIFY(held >= 0 && held < 3000);
        QVERIFY(shownMs < 3000);
    }
}

// The tests defined further down run as well: Qt Test finds them through the slots declared in the
// class, and the moc include that follows needs only that declaration above it.
PARLINO_WINDOW_TEST_MAIN(tst_Receive)
#include "tst_receive.moc"

void tst_Receive::spokenByAScreenReader_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("spoken");
    using L = QList<QByteArray>;
    // Only the header and the first line are spoken, though the transcript gets the second line
    // too.
    QTest::newRow("header and first line") << L { "hello\r\nsecond\r\n" } << "localhost: hello";
    // With no line to follow it, the header loses its trailing space.
    QTest::newRow("header alone") << L {} << "localhost:";
    // A run of such characters becomes one space: two escapes and a space between "b" and "c" are
    // spoken as a single one. A CR without LF counts as a space too.
    QTest::newRow("breaks and controls as spaces") << L { "a\tb\x1b\x1b c\rd\r\n" } << "localhost: a b c d";
    QTest::newRow("markup as text") << L { "<b>bold</b> &amp; <a href=x>\r\n" }
                                    << "localhost: <b>bold</b> &amp; <a href=x>";
    // "localhost: " has 11 characters and counts towards the limit, so the line itself is cut to
    // MaxCharacters - 11.
    QTest::newRow("a long line cut") << L { QByteArray(100000, 'x') + "\r\n" }
                                     << QStringLiteral("localhost: ") + QString(TAnnouncer::MaxCharacters - 11, 'x');
}

// Spoken once it is in, wherever the focus is, and the focus stays there.
void tst_Receive::spokenByAScreenReader()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, spoken);
    // Attached before anything is sent, so the first announcement cannot be missed.
    QSignalSpy announcements(Form1->announcer, &TAnnouncer::spoken);
    const quint16 port = listenOnFreePort();
    Form1->memSend->setFocus();
    QVERIFY(waitUntil([] { return Form1->memSend->hasFocus(); }));
    // Counted before and after, to show that speaking a message opens no extra top-level window.
    const int windows = int(QApplication::topLevelWidgets().size());
    QVERIFY(sendChunks(port, chunks));
    QVERIFY(waitUntil([&] { return !announcements.isEmpty(); }));
    QCOMPARE(spokenOf(announcements), QStringList { spoken });
    QCOMPARE(transcript().value(0), QStringLiteral("localhost: "));
    QVERIFY(Form1->memSend->hasFocus());
    QCOMPARE(int(QApplication::topLevelWidgets().size()), windows);
}

void tst_Receive::aBurstIsSpokenInTwoTexts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("second");
    // Of 3 messages the first is spoken at once and the second is named later, which leaves 3 - 2
    // = 1 to count. The rows 3, 4 and 10 leave 1, 2 and 8, and the Russian noun takes a different
    // form after each.
    QTest::newRow("3") << 3 << QString::fromUtf8("localhost: m2, и ещё 1 сообщение");
    QTest::newRow("4") << 4 << QString::fromUtf8("localhost: m2, и ещё 2 сообщения");
    QTest::newRow("10") << 10 << QString::fromUtf8("localhost: m2, и ещё 8 сообщений");
}

// The first at once, and once the interval is over the first of those that
// came meanwhile, with how many came after it.
void tst_Receive::aBurstIsSpokenInTwoTexts()
{
    QFETCH(int, count);
    QFETCH(QString, second);
    QSignalSpy announcements(Form1->announcer, &TAnnouncer::spoken);
    const quint16 port = listenOnFreePort();
    for (int i = 1; i <= count; ++i)
        QVERIFY(sendMessage(port, "m" + QByteArray::number(i) + "\r\n"));
    QVERIFY(waitUntil([&] { return countHeaders(transcript()) == count; }));
    // All messages are in the transcript by now, but just the first has been spoken, so the others
    // have to arrive before the announcer's interval is over.
    QCOMPARE(spokenOf(announcements), QStringList { "localhost: m1" });
    // Allows three intervals for the second text, which comes when the first interval ends.
    QVERIFY(waitUntil([&] { return announcements.size() == 2; }, TAnnouncer::IntervalMs * 3));
    QCOMPARE(spokenOf(announcements), (QStringList { "localhost: m1", second }));
}
