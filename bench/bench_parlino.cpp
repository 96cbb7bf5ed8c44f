// In-process figures of the chat window against raw peers, on loopback.
// Prints "figure NAME VALUE UNIT" lines.
#include "reference_receiver.h"
#include "windowtest.h"

#include <QClipboard>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace {

// A running total that is not reset between phases: a phase takes a snapshot and waits for the
// difference.
std::atomic<int> appended { 0 };
// Steady-clock nanoseconds of the latest change that brought a header, on the same scale as
// nowNs(), so the two can be subtracted.
std::atomic<qint64> lastAppendNs { 0 };

qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Counts the messages that reach the transcript by their header lines, watched
// from outside through the document's own change signal.
void watchTranscript(QTextDocument* document)
{
    // The connection has no context object; it lasts as long as the document, which is also what
    // the lambda's pointer needs.
    QObject::connect(document, &QTextDocument::contentsChange, [document](int position, int, int added) {
        if (added <= 0)
            return;
        int headers = 0;
        // The block at the end of the change bounds the walk. If that position lies past the text
        // the block is invalid, no valid block equals it, and the walk stops at the document's
        // end.
        const QTextBlock last = document->findBlock(position + added);
        for (QTextBlock block = document->findBlock(position); block.isValid(); block = block.next()) {
            // The comparison adds 0 or 1. The whole block must equal the header, so the same words
            // inside a longer line do not count.
            headers += block.text() == QLatin1String("localhost: ");
            if (block == last)
                break;
        }
        if (headers == 0)
            return;
        // The time is stored before the count, so whoever sees the new count reads a time at least
        // as recent.
        lastAppendNs = nowNs();
        appended += headers;
    });
}

void figure(const char* name, double value, const char* unit)
{
    // Flushed at once, so figures already printed are not lost in the buffer if a later phase
    // aborts.
    std::printf("figure %s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

const QByteArray ThreeLines = "first line of the message\r\nsecond line\r\nthird\r\n";

// A raw receiver: accept, read to the end, close, on ten threads.
struct RawReceiver {
    // Port 0 lets the system choose a free port, which callers get with portOf(fd). The socket
    // must be listening before the threads start, as they go straight into accept on it.
    RawReceiver()
    {
        fd = listenOn(0);
        for (int i = 0; i < 10; ++i) {
            threads.emplace_back([this] {
                char buffer[65536];
                for (;;) {
                    int client = ::accept(fd, nullptr, nullptr);
                    if (client < 0)
                        return;
                    // Reading ends at the peer's close or at an error, and either way the
                    // connection counts as one message, once its socket is closed.
                    while (::recv(client, buffer, sizeof buffer, 0) > 0) { }
                    ::close(client);
                    ++received;
                }
            });
        }
    }
    // The shutdown wakes the threads blocked in accept, which then fails and ends them; on Linux
    // close alone would leave them blocked and the joins below would hang.
    ~RawReceiver()
    {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        for (auto& thread : threads)
            thread.join();
    }
    int fd;
    std::atomic<int> received { 0 };
    std::vector<std::thread> threads;
};

// Senders that never wait; yields how many sends succeeded.
int sendFrom(int senders, int each, quint16 port)
{
    // Atomic because the sender threads add to it together. They hold references to this
    // function's locals, so they must be joined before it returns.
    std::atomic<int> sent { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i)
                sent += sendMessage(port, ThreeLines);
        });
    }
    for (auto& thread : threads)
        thread.join();
    return sent;
}

// The process's CPU time in microseconds and its context switches.
struct Usage {
    double cpuUs;
    double switches;
};

// Sums user and system time of the whole process: 2 s and 300 us become 2,000,300. The benchmark's
// own sender threads are included, so a figure for the receiver alone needs a comparable run
// subtracted.
Usage usage()
{
    rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    return { (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e6 + self.ru_utime.tv_usec + self.ru_stime.tv_usec,
        double(self.ru_nvcsw + self.ru_nivcsw) };
}

// Connections the listen queues of this network namespace dropped so far.
long long listenDrops()
{
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The file comes in pairs of lines with the same prefix, names first and values below them; a
    // value is found by the position of its name.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("ListenDrops");
        // A kernel that does not list the counter yields -1, as an unreadable file does. Two such
        // readings differ by 0, so a Run then shows no drops.
        return at >= 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

// One measured run: messages per second, then CPU time and context switches divided by the
// messages that arrived, and the connections dropped meanwhile.
struct Run {
    double rate;
    double cpuUsPerMessage;
    double switchesPerMessage;
    long long drops;
};

// Times a load of senders * each messages until the counter behind arrived has risen by that many.
// The counter may start at any value, since only its rise is used.
Run receiveRun(int senders, int each, quint16 port, const std::function<int()>& arrived)
{
    const int start = arrived();
    const long long dropsBefore = listenDrops();
    const Usage before = usage();
    const auto begin = Clock::now();
    // sendFrom blocks until its senders are done, so it runs on a thread of its own; this thread
    // is needed for waiting, and the window's transcript is filled on it.
    std::thread driver([&] { sendFrom(senders, each, port); });
    waitUntil([&] { return arrived() - start >= senders * each; }, 120000);
    // Taken before the join, so the time the senders need to wind down does not lower the rate;
    // their CPU time still enters the usage read after the join.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    driver.join();
    const Usage after = usage();
    // At least 1, so that a run in which nothing arrived divides by 1 and not by zero. After a
    // timeout the figures rest on what did arrive: 3,000 messages in 1.5 s give a rate of 2,000.
    const int count = std::max(1, arrived() - start);
    return { count / seconds, (after.cpuUs - before.cpuUs) / count, (after.switches - before.switches) / count,
        listenDrops() - dropsBefore };
}

// 10 x 300 fits the listen queue; the raw receiver and the reference take the same senders.
void receiveRatio()
{
    const quint16 port = listenOnFreePort();
    const Run parlino = receiveRun(10, 300, port, [] { return appended.load(); });
    Form1->memRecv->Lines()->Clear();
    Run raw {};
    {
        // The scope ends the raw receiver's ten threads before the reference run starts, so the
        // two do not compete for cores.
        RawReceiver receiver;
        raw = receiveRun(10, 300, portOf(receiver.fd), [&] { return receiver.received.load(); });
    }
    Run reference {};
    {
        ReferenceReceiver receiver;
        reference = receiveRun(10, 300, receiver.port(), [&] { return receiver.shown(); });
    }
    std::fprintf(stderr,
        "receive 10 x 300: parlino %.0f msgs/s (%.0f us CPU, %.2f switches per message, %lld drops), raw %.0f "
        "(%.0f us, %.2f), reference %.0f (%.0f us, %.2f)\n",
        parlino.rate, parlino.cpuUsPerMessage, parlino.switchesPerMessage, parlino.drops, raw.rate, raw.cpuUsPerMessage,
        raw.switchesPerMessage, reference.rate, reference.cpuUsPerMessage, reference.switchesPerMessage);
    figure("receive_ratio_10", parlino.rate / raw.rate, "ratio");
    figure("listen_drops", double(parlino.drops), "connections");
    figure("limit_ratio", parlino.rate / reference.rate, "ratio");
    // Both runs pay for the same senders in this process, so the difference leaves what Parlino
    // spends beyond a bare receive: 500 us against 200 us gives 300.
    figure("receive_cpu_us_per_msg", parlino.cpuUsPerMessage - raw.cpuUsPerMessage, "us");
    figure("receive_switches_per_msg", parlino.switchesPerMessage - raw.switchesPerMessage, "switches");
}

// Parlino alone, five times 10 x 300, for a profiler: perf record -g bench_parlino profile
void profileReceive()
{
    const quint16 port = listenOnFreePort();
    for (int i = 0; i < 5; ++i) {
        const Run run = receiveRun(10, 300, port, [] { return appended.load(); });
        std::fprintf(stderr, "profile: %.0f msgs/s, %.0f us CPU per message\n", run.rate, run.cpuUsPerMessage);
        // Each run starts from an empty transcript, so the five are alike.
        Form1->memRecv->Lines()->Clear();
    }
}

// The burst of 10 x 1,000 overflows the listen queue: its senders wait for TCP's retries.
void burstReceiveRatio()
{
    const quint16 port = listenOnFreePort();
    const Run parlino = receiveRun(10, 1000, port, [] { return appended.load(); });
    Form1->memRecv->Lines()->Clear();
    // Created after Parlino's run, so that its threads are not around while Parlino is measured.
    RawReceiver receiver;
    const Run raw = receiveRun(10, 1000, portOf(receiver.fd), [&] { return receiver.received.load(); });
    std::fprintf(stderr, "burst 10 x 1,000: parlino %.0f msgs/s with %lld drops, raw %.0f with %lld drops\n",
        parlino.rate, parlino.drops, raw.rate, raw.drops);
    figure("burst_receive_ratio", parlino.rate / raw.rate, "ratio");
}

// Sends one message at a time, so none waits behind another. The clock starts before the sender
// thread is created, so a sample includes starting the thread, connecting and sending, up to the
// append.
void latency()
{
    const quint16 port = listenOnFreePort();
    std::vector<double> samples;
    for (int i = 0; i < 1000; ++i) {
        // Read before the sender starts; read later, it could already include the message and the
        // wait would run to its timeout.
        const int before = appended;
        const qint64 start = nowNs();
        std::thread sender([&] { sendMessage(port, ThreeLines); });
        waitUntil([&] { return appended > before; }, 5000);
        samples.push_back((lastAppendNs - start) / 1e6);
        sender.join();
        // Clearing after each hundredth message (i = 99, 199 and so on) keeps the transcript
        // short, and it happens outside the timed part.
        if (i % 100 == 99)
            Form1->memRecv->Lines()->Clear();
    }
    std::sort(samples.begin(), samples.end());
    figure("latency_p50_ms", samples[samples.size() / 2], "ms");
    // With 1,000 sorted samples this is index 990, and the median above is index 500.
    figure("latency_p99_ms", samples[samples.size() * 99 / 100], "ms");
}

// ThreeLines as the transcript shows it, under its header. Appending it directly raises the
// appended count too, because the header line matches.
const QList<QByteArray> FourLines { "localhost: ", "first line of the message", "second line", "third" };

// Fills the transcript with lines, the view at its end.
void fillTranscript(int lines)
{
    QList<QByteArray> history;
    for (int i = 0; i < lines; ++i)
        history.append("an earlier line of the transcript, number " + QByteArray::number(i));
    Form1->memRecv->Lines()->Clear();
    // The history goes in with one call, and none of its lines equals the header, so filling does
    // not raise the appended count.
    Form1->memRecv->Lines()->AddStrings(history);
    QCoreApplication::processEvents();
}

// Yields the mean time of one AddStrings call in microseconds. Events are processed before the
// clock starts, so work left by the previous append is not charged to the next.
double appendCost(int rounds)
{
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        const auto begin = Clock::now();
        Form1->memRecv->Lines()->AddStrings(FourLines);
        total += std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    }
    return total / rounds;
}

// Both transcripts fill the view and follow their end: what differs is the length.
void appendRatio()
{
    // The 200 rounds add 800 lines themselves, so the short transcript grows from 1,000 to 1,800
    // lines while it is measured and the long one from 100,000 to 100,800.
    fillTranscript(1000);
    const double short_ = appendCost(200);
    fillTranscript(100000);
    const double full = appendCost(200);
    std::fprintf(stderr, "append: %.1f us to 1,000 lines, %.1f us to 100,000 lines\n", short_, full);
    figure("append_ratio_100k", full / short_, "ratio");
    Form1->memRecv->Lines()->Clear();
}

// Fifty messages wait behind a nested loop; the cost per message of the one
// wake that delivers them, from the end of that loop to the last append.
void appendBatch()
{
    const quint16 port = listenOnFreePort();
    fillTranscript(1000);
    std::vector<double> samples;
    for (int round = 0; round < 15; ++round) {
        // Taken in each round after the transcript was filled. The lambdas below refer to it and
        // to quitNs, and the wait at the round's end keeps both alive until they have run.
        const int start = appended;
        qint64 quitNs = 0;
        QTimer::singleShot(0, [&] {
            QEventLoop modal;
            QTimer::singleShot(0, [&] {
                sendFrom(10, 5, port);
                QElapsedTimer clock;
                clock.start();
                // This loop blocks the main thread without turning its event loop, so the messages
                // pile up and none is appended. It gives up after 10 s.
                while (Synchronizer::pending() < 50 && clock.elapsed() < 10000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                quitNs = nowNs();
                modal.quit();
            });
            modal.exec();
        });
        waitUntil([&] { return appended - start >= 50; }, 20000);
        // Nanoseconds to microseconds, then per message: 2,000,000 ns for the batch gives 40 us.
        // The median of the 15 rounds is at index 7.
        samples.push_back((lastAppendNs - quitNs) / 1e3 / 50);
    }
    std::sort(samples.begin(), samples.end());
    figure("append_batch_us", samples[samples.size() / 2], "us");
    Form1->memRecv->Lines()->Clear();
}

// What the transcript holds per 4-line message, over 100,000 of them.
void transcriptBytes()
{
    const int count = 100000;
    Form1->memRecv->Lines()->Clear();
    QCoreApplication::processEvents();
    // Read after the old text is gone and its events have run, so that the growth measured below
    // belongs to the new messages.
    const qint64 before = rssKiB();
    for (int i = 0; i < count; ++i)
        Form1->memRecv->Lines()->AddStrings(FourLines);
    QCoreApplication::processEvents();
    // KiB to bytes per message: a growth of 50,000 KiB over 100,000 messages is 512 bytes.
    figure("transcript_bytes_per_msg", double(rssKiB() - before) * 1024 / count, "bytes");
    Form1->memRecv->Lines()->Clear();
}

// Compares a click on the send button with a raw socket that writes the same rows, both to the
// same listener on loopback.
void sendRatio()
{
    QString text;
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += QStringLiteral("row %1 of a pasted text, long enough to look like a line of prose\n").arg(i);
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    QList<QByteArray> rows;
    // The rows are taken as the memo divides the text and are built before any clock starts, so
    // the raw sender is timed for connecting, writing and closing alone.
    for (int i = 0; i < Form1->memSend->Lines()->Count(); ++i)
        rows.append(Form1->memSend->Lines()->Get(i) + "\r\n");
    // The text is set again after the rows were read, and its events run, so that the timed click
    // starts from a freshly filled memo.
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    auto begin = Clock::now();
    // click() calls the connected handler before it returns, so the time covers the handler's
    // whole run on this thread.
    Form1->btnSend->click();
    const double parlino = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    begin = Clock::now();
    int fd = connectTo(peer.port());
    for (const QByteArray& row : rows)
        writeAll(fd, row);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    const double raw = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    // Two connections are expected, one from the window and one from the raw sender; the wait
    // keeps the listener alive until both are in.
    waitUntil([&] { return peer.count() == 2; }, 10000);
    std::fprintf(stderr, "send 1 MiB: btnSendClick %.1f ms, raw sender %.1f ms, %lld rows\n", parlino, raw,
        (long long)rows.size());
    figure("send_ratio_1mib", parlino / raw, "ratio");
}

// Ordinary prose: sentences of common words, paragraphs of a few hundred
// characters, each a typed line.
QString prose(int size)
{
    static const char* const words[] = { "the", "window", "answers", "when", "a", "message", "arrives", "from",
        "another", "copy", "and", "its", "lines", "are", "shown", "under", "name", "of", "sender", "which", "is",
        "looked", "up", "once", "per", "connection", "while", "user", "types", "reply" };
    QString text;
    text.reserve(size + 64);
    // A fixed seed gives the same text on each call, so the rounds and separate runs paste
    // identical input.
    quint32 state = 17;
    int paragraph = 0;
    while (text.size() < size) {
        state = state * 1103515245 + 12345;
        // The multiplication wraps at 32 bits by design of such generators. The upper half is used
        // because the low bits repeat with short periods; 30 is the number of words and must
        // follow the table.
        text += QLatin1String(words[(state >> 16) % 30]);
        ++paragraph;
        // The limit is drawn anew for each word, from 40 to 159, so a paragraph ends after 41
        // words at the earliest and 160 at the latest.
        if (paragraph > 40 + int(state >> 24) % 120) {
            text += QLatin1String(".\n");
            paragraph = 0;
        } else {
            text += QLatin1Char(' ');
        }
    }
    // The last word may run past size; the 64 spare characters reserved above hold that overshoot,
    // and the cut makes the length exact.
    text.truncate(size);
    return text;
}

// From the paste key to the end of the first repaint: the time the window
// does not answer.
double pasteMs(const QString& text)
{
    TMemo* memo = Form1->memSend;
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    // The clipboard is filled before the clock starts, so handing over the text is not part of the
    // paste.
    QApplication::clipboard()->setText(text);
    const auto begin = Clock::now();
    QTest::keySequence(memo, QKeySequence::Paste);
    // repaint() paints at once, where update() would only queue it, so the layout that painting
    // needs falls inside the measured time.
    memo->viewport()->repaint();
    QCoreApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    return ms;
}

// Sorts and takes the middle sample, so that one disturbed round does not move the result: index 1
// of 3, index 2 of 5. rounds must be at least 1, or there is no sample to return.
double medianPasteMs(const QString& text, int rounds)
{
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i)
        samples.push_back(pasteMs(text));
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The time of one key typed at the end of a long word, its block laid out.
double typeAtEndMs(const QString& word, int keys)
{
    TMemo* memo = Form1->memSend;
    memo->Lines()->Clear();
    paste(memo, word);
    QCoreApplication::processEvents();
    std::vector<double> samples;
    for (int i = 0; i < keys; ++i) {
        const auto begin = Clock::now();
        // The typed keys stay in the memo, so the word grows by one character per sample; 21 more
        // hardly change a word of 1 MiB.
        QTest::keyClick(memo, Qt::Key_X);
        memo->viewport()->repaint();
        QCoreApplication::processEvents();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void pasteFigures()
{
    const int size = 1024 * 1024;
    // Each length doubles the one before, so the growth can be read off: times that double mean
    // linear cost, times that quadruple mean quadratic cost. These go to stderr and are not
    // figures.
    for (int length : { 100000, 200000, 400000 })
        std::fprintf(stderr, "paste: a word of %d characters, %.1f ms\n", length, medianPasteMs(longWord(length), 3));
    const double word = medianPasteMs(longWord(size), 5);
    const double text = medianPasteMs(prose(size), 5);
    std::fprintf(stderr, "paste 1 MiB: without a space %.1f ms, prose %.1f ms; a key at the end of the word %.2f ms\n",
        word, text, typeAtEndMs(longWord(size), 21));
    // Both texts have the same number of characters, so the ratio shows what the missing breaks
    // cost.
    figure("paste_word_ratio", word / text, "ratio");
    figure("paste_prose_1mb_ms", text, "ms");
}

// Holds 10,000 messages back behind a nested loop and divides the growth of resident memory by
// their number: 20,000 KiB would be 2 KiB each.
void queuedPerMessage()
{
    const quint16 port = listenOnFreePort();
    const int count = 10000;
    double perMessage = 0;
    QTimer::singleShot(0, [&] {
        QEventLoop modal; // as under the help window
        QTimer::singleShot(0, [&] {
            const qint64 before = rssKiB();
            // Room for all: what is measured is a waiting message, not the bound.
            Form1->TcpServer1->setPendingLimits(count, TTcpServer::DefaultPendingByteLimit);
            sendFrom(10, count / 10, port);
            QElapsedTimer clock;
            clock.start();
            // Sleeping here keeps the main thread from its event loop, so nothing is delivered
            // before the memory is read. The wait ends after 30 s at the latest.
            while (Synchronizer::pending() < count && clock.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            perMessage = double(rssKiB() - before) / count;
            modal.quit();
        });
        modal.exec();
    });
    // The timer has not fired yet, as no event loop has turned since it was set, so this count is
    // from before the first message.
    const int start = appended;
    waitUntil([&] { return appended - start >= count; }, 120000);
    figure("queued_kib_per_msg", perMessage, "KiB");
    Form1->memRecv->Lines()->Clear();
    // The phases share one window, so the default limits must be back before flood, which measures
    // with them. They return after the wait for the queue to drain.
    Form1->TcpServer1->setPendingLimits(TTcpServer::DefaultPendingMessageLimit, TTcpServer::DefaultPendingByteLimit);
}

// Ten senders of messages of about 1 MB for 20 s, behind a modal window, with
// the default room; then every finished message must come in.
void flood()
{
    const quint16 port = listenOnFreePort();
    // Let the freed memory of the phases before go back first.
    Form1->memRecv->Lines()->Clear();
    QCoreApplication::processEvents();
    const qint64 before = rssKiB();
    qint64 peak = before;
    qint64 threadsPeak = 0;
    // Declared out here because the senders are created inside the nested loop but asked for their
    // results after it has closed.
    std::unique_ptr<FloodSenders> senders;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QEventLoop modal; // as under the help window
        QTimer::singleShot(0, [&] {
            senders = std::make_unique<FloodSenders>(port, 10, 1000, 1000);
            QElapsedTimer clock;
            clock.start();
            // For 20 s the main thread only samples memory and threads every 20 ms and turns no
            // event loop, as the window would stand under a blocking dialog.
            while (clock.elapsed() < 20000) {
                peak = std::max(peak, rssKiB());
                threadsPeak = std::max(threadsPeak, threadCount());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            senders->stop();
            modal.quit();
        });
        modal.exec();
        closed = true;
    });
    // The flag is set once the nested loop has returned; before that the senders may not exist yet
    // or may still be running.
    waitUntil([&] { return closed; }, 60000);
    const QStringList tags = senders->finished();
    int lost = int(tags.size());
    QElapsedTimer clock;
    clock.start();
    // The count starts with each finished message taken as lost and is checked against the
    // transcript after every 2 s of events, until none is missing or 300 s are over. With no
    // finished message the loop is skipped and the figure is 0.
    while (lost > 0 && clock.elapsed() < 300000) {
        spin(2000);
        lost = senders->missing(transcript());
    }
    std::fprintf(stderr, "flood: %lld messages finished, RSS peak %lld KiB above %lld KiB, %lld threads at most\n",
        (long long)tags.size(), peak - before, before, threadsPeak);
    figure("flood_peak_rss_mib", (peak - before) / 1024.0, "MiB");
    figure("flood_lost", lost, "messages");
    Form1->memRecv->Lines()->Clear();
}

void burst()
{
    const quint16 port = listenOnFreePort();
    const int start = appended;
    std::atomic<int> sent { 0 };
    std::thread driver([&] { sent = sendFrom(50, 100, port); });
    waitUntil([&] { return appended - start >= 5000; }, 60000);
    driver.join();
    // Half a second more lets messages beyond the expected number show up before the count is
    // read.
    spin(500);
    const int delivered = appended - start;
    std::fprintf(stderr, "burst: %d of 5000 sends succeeded, %d delivered\n", sent.load(), delivered);
    // Counted against the 5,000 sends intended, not those that succeeded, so a failed send counts
    // as lost: 4,990 delivered gives 10.
    figure("burst_lost", 5000 - delivered, "messages");
}

}

// The order matters: sockets and the application come first, then the windows, and only then can
// the transcript's document be watched, because Form1 is used for it.
int main(int argc, char* argv[])
{
    Sockets::startup();
    TApplication application(argc, argv);
    application.Initialize();
    createWindows();
    watchTranscript(Form1->memRecv->document());
    // The chosen phases run in the order of this table, whatever their order on the command line.
    const std::vector<std::pair<QString, void (*)()>> phases { { "receive", receiveRatio },
        { "burstreceive", burstReceiveRatio }, { "latency", latency }, { "append", appendRatio },
        { "batch", appendBatch }, { "transcript", transcriptBytes }, { "send", sendRatio }, { "paste", pasteFigures },
        { "queued", queuedPerMessage }, { "burst", burst }, { "flood", flood }, { "profile", profileReceive } };
    // Names on the command line run only those phases.
    const QStringList chosen = QCoreApplication::arguments().mid(1);
    for (const auto& [name, run] : phases) {
        // Without names the phases run except profile, which has to be asked for. With names a
        // phase runs only if listed, and a name that matches none is ignored.
        if (chosen.isEmpty() ? name != QLatin1String("profile") : chosen.contains(name))
            run();
    }
    // The windows go while the application object still exists; it is destroyed when main returns.
    destroyWindows();
    return 0;
}
