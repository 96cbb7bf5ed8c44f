#pragma once

// What the benchmark's phases share: counting the messages that reach the
// transcript, raw peers and receivers, and the figure line.
#include "reference_receiver.h"
#include "windowtest.h"

#include <QClipboard>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;
#include <functional>
#include <thread>
#include <vector>

#include <QPlainTextEdit>
#include <malloc.h>
#include <memory>
#include <poll.h>

namespace Bench {

using namespace TestSupport;
using Clock = std::chrono::steady_clock;

inline std::atomic<int> appended { 0 };
inline std::atomic<qint64> lastAppendNs { 0 };

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts the messages that reach the transcript by their header lines, watched
// from outside through the memo's own change signal: "Очистить Чат" may give
// the memo a fresh document. Blocks are counted once another follows them, so
// that each is looked at once, whole.
inline void watchTranscript(TMemo* memo)
{
    auto counted = std::make_shared<int>(0);
    auto watched = std::make_shared<QTextDocument*>(nullptr);
    QObject::connect(memo, &QPlainTextEdit::textChanged, [memo, counted, watched] {
        QTextDocument* document = memo->document();
        // Past its bounds the transcript loses messages from anywhere: what
        // is counted stays counted, and only what follows is looked at.
        if (document != *watched)
            *counted = 0;
        else if (document->blockCount() <= *counted)
            *counted = document->blockCount() - 1;
        *watched = document;
        int headers = 0;
        QTextBlock block = document->findBlockByNumber(*counted);
        for (; block.isValid() && block.next().isValid(); block = block.next())
            headers += block.text() == QLatin1String("localhost: ");
        *counted = block.isValid() ? block.blockNumber() : 0;
        if (headers == 0)
            return;
        lastAppendNs = nowNs();
        appended += headers;
    });
}

inline void figure(const char* name, double value, const char* unit)
{
    std::printf("figure %s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// A port free on every address: the crowd's sockets bound to other loopback
// addresses may hold one that is free on 127.0.0.1 alone.
inline quint16 listenOnAnAllFreePort()
{
    quint16 port = listenOnFreePort();
    for (int i = 0; i < 20 && !Form1->TcpServer1->Listening(); ++i)
        port = listenOnFreePort();
    return port;
}

inline const QByteArray ThreeLines = "first line of the message\r\nsecond line\r\nthird\r\n";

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

// A thread of the benchmark's that stands for a peer on another machine:
// what cores it takes from the program here, a real peer would not.
inline void asFarPeer() { ::setpriority(PRIO_PROCESS, 0, 19); }

// Senders that never wait; yields how many sends succeeded.
inline int sendFrom(int senders, int each, quint16 port)
{
    std::atomic<int> sent { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&] {
            asFarPeer();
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

inline Usage usage()
{
    rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    return { (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1e6 + self.ru_utime.tv_usec + self.ru_stime.tv_usec,
        double(self.ru_nvcsw + self.ru_nivcsw) };
}

// Connections the listen queues of this network namespace dropped so far.
inline long long listenDrops()
{
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("ListenDrops");
        return at >= 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

struct Run {
    double rate;
    double cpuUsPerMessage;
    double switchesPerMessage;
    long long drops;
};

inline Run receiveRun(int senders, int each, quint16 port, const std::function<int()>& arrived)
{
    const int start = arrived();
    const long long dropsBefore = listenDrops();
    const Usage before = usage();
    const auto begin = Clock::now();
    std::thread driver([&] { sendFrom(senders, each, port); });
    waitUntil([&] { return arrived() - start >= senders * each; }, 120000);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    driver.join();
    const Usage after = usage();
    const int count = std::max(1, arrived() - start);
    return { count / seconds, (after.cpuUs - before.cpuUs) / count, (after.switches - before.switches) / count,
        listenDrops() - dropsBefore };
}

inline const QList<QByteArray> FourLines { "localhost: ", "first line of the message", "second line", "third" };

// Fills the transcript with lines, the view at its end.
inline void fillTranscript(int lines)
{
    QList<QByteArray> history;
    for (int i = 0; i < lines; ++i)
        history.append("an earlier line of the transcript, number " + QByteArray::number(i));
    Form1->memRecv->Lines()->Clear();
    Form1->memRecv->Lines()->AddStrings(history);
    QCoreApplication::processEvents();
}

// Ordinary prose: sentences of common words, paragraphs of a few hundred
// characters, each a typed line.
inline QString prose(int size)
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

}

namespace Bench {

// The longest time the main thread's loop went without a turn, seen by a
// 10 ms timer, as a probe in the program would see it.
class LoopGap {
public:
    LoopGap()
    {
        m_since.start();
        m_clock.start();
        m_cpuNs = threadCpuNs();
        m_waitNs = threadRunQueueNs();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 cpuNs = threadCpuNs();
            const qint64 waitNs = threadRunQueueNs();
            const qint64 gapMs = m_clock.restart();
            if (m_logFromMs > 0 && gapMs >= m_logFromMs)
                std::fprintf(stderr, "gap %lld ms at %.3f s: ran %.1f ms, waited %.1f ms for a core\n",
                    static_cast<long long>(gapMs), double(m_since.elapsed()) / 1000, double(cpuNs - m_cpuNs) / 1e6,
                    double(waitNs - m_waitNs) / 1e6);
            if (gapMs > m_longestMs) {
                m_longestMs = gapMs;
                m_longestCpuMs = double(cpuNs - m_cpuNs) / 1e6;
                m_longestWaitMs = double(waitNs - m_waitNs) / 1e6;
                m_longestAtMs = m_since.elapsed();
            }
            m_cpuNs = cpuNs;
            m_waitNs = waitNs;
        });
        m_timer.start(10);
    }
    ~LoopGap()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
        // Tells a gap of the main thread's own work from one it spent waiting
        // for a core.
        std::fprintf(stderr,
            "longest gap %lld ms, %.1f s in: the main thread ran %.1f ms, waited %.1f ms for a core, "
            "slept the rest\n",
            static_cast<long long>(m_longestMs), double(m_longestAtMs) / 1000, m_longestCpuMs, m_longestWaitMs);
    }
    double longestMs() const { return double(m_longestMs); }

private:
    static qint64 threadCpuNs()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    // The time this thread has spent runnable but not running; the file is
    // opened once, not at every tick of the loop it measures.
    qint64 threadRunQueueNs() const
    {
        char text[128];
        const ssize_t got = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
        if (got <= 0)
            return 0;
        text[got] = '\0';
        const QList<QByteArray> fields = QByteArray(text).split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() : 0;
    }
    const int m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    QTimer m_timer;
    QElapsedTimer m_since;
    QElapsedTimer m_clock;
    qint64 m_longestMs = 0;
    // PARLINO_BENCH_GAPS_MS: every gap of at least that many ms, with when it was.
    const qint64 m_logFromMs = qEnvironmentVariableIntValue("PARLINO_BENCH_GAPS_MS");
    double m_longestCpuMs = 0;
    qint64 m_longestAtMs = 0;
    double m_longestWaitMs = 0;
    qint64 m_cpuNs = 0;
    qint64 m_waitNs = 0;
};

// Each message on a connection of its own, opened once the receiver has read
// and closed the one before: back to back, in a known order.
inline void sendInOrder(quint16 port, const QList<QByteArray>& messages)
{
    for (const QByteArray& message : messages) {
        const int fd = connectTo(port);
        writeAll(fd, message);
        ::shutdown(fd, SHUT_WR);
        pollfd entry { fd, POLLIN, 0 };
        char byte;
        while (::poll(&entry, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) > 0) { }
        ::close(fd);
    }
}

// Waits until the senders are done and what they sent is wholly in the
// transcript; a send that failed is not waited for. The count of headers seen
// going by may fall short; once nothing has come for a second, the
// transcript's own text decides. Read while messages still come, the whole
// text would hold the loop that is being measured.
inline bool waitForShown(int start, const std::atomic<int>& sent, const std::atomic<bool>& sending, int timeoutMs)
{
    QElapsedTimer lastCount;
    return waitUntil(
        [&] {
            if (sending || Form1->memRecv->Lines()->Queued() > 0 || Form1->TcpServer1->pendingMessages() > 0)
                return false;
            if (appended - start >= sent)
                return true;
            if (nowNs() - lastAppendNs < 1000000000 || (lastCount.isValid() && lastCount.elapsed() < 1000))
                return false;
            lastCount.start();
            return Form1->memRecv->Text().count(QLatin1String("localhost: ")) >= sent;
        },
        timeoutMs);
}

// A plain text view of the transcript's size and font, as a yardstick.
inline std::unique_ptr<QPlainTextEdit> plainLikeTranscript()
{
    auto view = std::make_unique<QPlainTextEdit>();
    view->setReadOnly(true);
    view->document()->setUndoRedoEnabled(false);
    view->setFont(Form1->memRecv->font());
    view->resize(Form1->memRecv->size());
    view->show();
    return view;
}

// A line of prose without a line break.
inline QByteArray proseLine(int size, int seed)
{
    QByteArray line = prose(size + 200 * seed).mid(200 * seed).toLatin1();
    line.replace('\n', ' ');
    return line;
}

// Resident memory once freed memory has gone back.
inline qint64 settledRssKiB()
{
    QCoreApplication::processEvents();
    malloc_trim(0);
    return rssKiB();
}

}
