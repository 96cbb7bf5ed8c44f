// In-process figures of the chat window against raw peers, on loopback.
// Prints "figure NAME VALUE UNIT" lines.
#include "windowtest.h"

#include <QClipboard>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> appended { 0 };
std::atomic<qint64> lastAppendNs { 0 };

qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Counts the messages that reach the transcript by their header lines, watched
// from outside through the document's own change signal.
void watchTranscript(QTextDocument* document)
{
    QObject::connect(document, &QTextDocument::contentsChange, [document](int position, int, int added) {
        if (added <= 0)
            return;
        int headers = 0;
        const QTextBlock last = document->findBlock(position + added);
        for (QTextBlock block = document->findBlock(position); block.isValid(); block = block.next()) {
            headers += block.text() == QLatin1String("localhost: ");
            if (block == last)
                break;
        }
        if (headers == 0)
            return;
        lastAppendNs = nowNs();
        appended += headers;
    });
}

void figure(const char* name, double value, const char* unit)
{
    std::printf("figure %s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

const QByteArray ThreeLines = "first line of the message\r\nsecond line\r\nthird\r\n";

// A raw receiver: accept, read to the end, close, on ten threads.
struct RawReceiver {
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
                    while (::recv(client, buffer, sizeof buffer, 0) > 0) { }
                    ::close(client);
                    ++received;
                }
            });
        }
    }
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

double receiveRate(int senders, int each, quint16 port, const std::function<int()>& arrived)
{
    const int start = arrived();
    const auto begin = Clock::now();
    std::thread driver([&] { sendFrom(senders, each, port); });
    waitUntil([&] { return arrived() - start >= senders * each; }, 120000);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    driver.join();
    return (arrived() - start) / seconds;
}

void receiveRatio()
{
    const quint16 port = listenOnFreePort();
    const double parlino = receiveRate(10, 1000, port, [] { return appended.load(); });
    Form1->memRecv->Lines()->Clear();
    RawReceiver raw;
    const double rawRate = receiveRate(10, 1000, portOf(raw.fd), [&] { return raw.received.load(); });
    std::fprintf(stderr, "receive: parlino %.0f msgs/s, raw %.0f msgs/s\n", parlino, rawRate);
    figure("receive_ratio_10", parlino / rawRate, "ratio");
}

void latency()
{
    const quint16 port = listenOnFreePort();
    std::vector<double> samples;
    for (int i = 0; i < 1000; ++i) {
        const int before = appended;
        const qint64 start = nowNs();
        std::thread sender([&] { sendMessage(port, ThreeLines); });
        waitUntil([&] { return appended > before; }, 5000);
        samples.push_back((lastAppendNs - start) / 1e6);
        sender.join();
        if (i % 100 == 99)
            Form1->memRecv->Lines()->Clear();
    }
    std::sort(samples.begin(), samples.end());
    figure("latency_p50_ms", samples[samples.size() / 2], "ms");
    figure("latency_p99_ms", samples[samples.size() * 99 / 100], "ms");
}

double appendCost(int rounds, bool refill, bool withPaint)
{
    const QList<QByteArray> message { "localhost: ", "first line of the message", "second line", "third" };
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        if (refill)
            Form1->memRecv->Lines()->Clear();
        QCoreApplication::processEvents();
        const auto begin = Clock::now();
        Form1->memRecv->Lines()->AddStrings(message);
        if (withPaint)
            QCoreApplication::processEvents();
        total += std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    }
    return total / rounds;
}

void appendRatio()
{
    const double empty = appendCost(200, true, false);
    const double emptyPainted = appendCost(200, true, true);
    QList<QByteArray> history;
    for (int i = 0; i < 100000; ++i)
        history.append("an earlier line of the transcript, number " + QByteArray::number(i));
    Form1->memRecv->Lines()->Clear();
    Form1->memRecv->Lines()->AddStrings(history);
    QCoreApplication::processEvents();
    const double full = appendCost(200, false, false);
    const double fullPainted = appendCost(200, false, true);
    // The paint costs what the view shows, a full page of text against an
    // empty one, whatever the transcript's length: it is printed, not divided.
    std::fprintf(stderr,
        "append: %.1f us to an empty transcript, %.1f us to 100,000 lines; with the paint %.1f us and %.1f us\n", empty,
        full, emptyPainted, fullPainted);
    figure("append_ratio_100k", full / empty, "ratio");
    Form1->memRecv->Lines()->Clear();
}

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
    for (int i = 0; i < Form1->memSend->Lines()->Count(); ++i)
        rows.append(Form1->memSend->Lines()->Get(i) + "\r\n");
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    auto begin = Clock::now();
    Form1->btnSend->click();
    const double parlino = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    begin = Clock::now();
    int fd = connectTo(peer.port());
    for (const QByteArray& row : rows)
        writeAll(fd, row);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    const double raw = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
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
    quint32 state = 17;
    int paragraph = 0;
    while (text.size() < size) {
        state = state * 1103515245 + 12345;
        text += QLatin1String(words[(state >> 16) % 30]);
        ++paragraph;
        if (paragraph > 40 + int(state >> 24) % 120) {
            text += QLatin1String(".\n");
            paragraph = 0;
        } else {
            text += QLatin1Char(' ');
        }
    }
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
    QApplication::clipboard()->setText(text);
    const auto begin = Clock::now();
    QTest::keySequence(memo, QKeySequence::Paste);
    memo->viewport()->repaint();
    QCoreApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    memo->Lines()->Clear();
    QCoreApplication::processEvents();
    return ms;
}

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
    for (int length : { 100000, 200000, 400000 })
        std::fprintf(stderr, "paste: a word of %d characters, %.1f ms\n", length, medianPasteMs(longWord(length), 3));
    const double word = medianPasteMs(longWord(size), 5);
    const double text = medianPasteMs(prose(size), 5);
    std::fprintf(stderr, "paste 1 MiB: without a space %.1f ms, prose %.1f ms; a key at the end of the word %.2f ms\n",
        word, text, typeAtEndMs(longWord(size), 21));
    figure("paste_word_ratio", word / text, "ratio");
    figure("paste_prose_1mb_ms", text, "ms");
}

void queuedPerMessage()
{
    const quint16 port = listenOnFreePort();
    const int count = 10000;
    double perMessage = 0;
    QTimer::singleShot(0, [&] {
        QEventLoop modal; // as under the help window
        QTimer::singleShot(0, [&] {
            const qint64 before = rssKiB();
            sendFrom(10, count / 10, port);
            QElapsedTimer clock;
            clock.start();
            while (Synchronizer::pending() < count && clock.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            perMessage = double(rssKiB() - before) / count;
            modal.quit();
        });
        modal.exec();
    });
    const int start = appended;
    waitUntil([&] { return appended - start >= count; }, 120000);
    figure("queued_kib_per_msg", perMessage, "KiB");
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
    spin(500);
    const int delivered = appended - start;
    std::fprintf(stderr, "burst: %d of 5000 sends succeeded, %d delivered\n", sent.load(), delivered);
    figure("burst_lost", 5000 - delivered, "messages");
}

}

int main(int argc, char* argv[])
{
    Sockets::startup();
    TApplication application(argc, argv);
    application.Initialize();
    createWindows();
    watchTranscript(Form1->memRecv->document());
    receiveRatio();
    latency();
    appendRatio();
    sendRatio();
    pasteFigures();
    queuedPerMessage();
    burst();
    destroyWindows();
    return 0;
}
