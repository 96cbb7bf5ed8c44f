#include "benchsupport.h"
#include "phases.h"

#include "codepage.h"
#include "layoutpruner.h"

#include <cmath>
#include <mutex>

// Qt 6.4.2's own arrays behind a document, reached as TMemoBuffer reaches them.
#include <private/qtextdocument_p.h>

using namespace Bench;

namespace {

// One minute of traffic, over and over: a flood of short messages from four
// peers, then long tokens, then storms of lone CRs, then a trickle.
constexpr int CycleMs = 60000;
constexpr int FloodMs = 20000;
constexpr int TokensMs = 30000;
constexpr int StormsMs = 40000;
constexpr int FloodPeers = 4;
constexpr int TokenChars = 1024 * 1024;
constexpr int StormCRs = 100000;

struct Sample {
    qint64 atMs;
    qint64 rssKiB;
    qint64 inUseKiB;
    qint64 freeKiB;
};

Sample sampleNow(qint64 atMs)
{
    const struct mallinfo2 heap = mallinfo2();
    return { atMs, rssKiB(), qint64(heap.uordblks + heap.hblkhd) / 1024, qint64(heap.fordblks) / 1024 };
}

// The peers, each on a thread of its own, at the priority of a far machine.
class SoakPeers {
public:
    explicit SoakPeers(quint16 port)
    {
        m_clock.start();
        for (int i = 0; i < FloodPeers; ++i)
            m_threads.emplace_back([this, port, i] {
                run(port, i);
                --m_running;
            });
    }
    ~SoakPeers()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    // A peer may be waiting for the window to take its message: the window's
    // loop must run until every peer has stopped.
    void stop() { m_stop = true; }
    bool stopped() const { return m_running == 0; }
    qint64 sent() const { return m_sent; }

private:
    void run(quint16 port, int peer)
    {
        asFarPeer();
        const QByteArray token = QByteArray::number(peer) + CodePage::toAnsi(longWord(TokenChars)) + "\r\n";
        const QByteArray storm = "storm\r\n" + QByteArray(StormCRs, '\r') + "end of the storm\r\n";
        qint64 number = 0;
        while (!m_stop) {
            const qint64 inCycle = m_clock.elapsed() % CycleMs;
            if (inCycle < FloodMs) {
                send(port,
                    "flood " + QByteArray::number(peer) + " " + QByteArray::number(++number) + "\r\n" + ThreeLines);
            } else if (inCycle < TokensMs) {
                send(port, token);
                pause(2000);
            } else if (inCycle < StormsMs) {
                if (peer < 2)
                    send(port, storm);
                pause(4000);
            } else {
                if (peer == 0)
                    send(port, "a quiet line " + QByteArray::number(++number) + "\r\n");
                pause(1000);
            }
        }
    }
    void send(quint16 port, const QByteArray& message) { m_sent += sendMessage(port, message); }
    void pause(int ms)
    {
        for (int waited = 0; waited < ms && !m_stop; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    QElapsedTimer m_clock;
    std::atomic<bool> m_stop { false };
    std::atomic<qint64> m_sent { 0 };
    std::atomic<int> m_running { FloodPeers };
    std::vector<std::thread> m_threads;
};

template <typename Tag, typename Tag::Type Member> struct Reach {
    friend typename Tag::Type member(Tag) { return Member; }
};
struct TextOf {
    using Type = QString QTextDocumentPrivate::*;
    friend Type member(TextOf);
};
struct FragmentsOf {
    using Type = QFragmentMapData<QTextFragmentData> QTextDocumentPrivate::FragmentMap::*;
    friend Type member(FragmentsOf);
};
struct BlocksOf {
    using Type = QFragmentMapData<QTextBlockData> QTextDocumentPrivate::BlockMap::*;
    friend Type member(BlocksOf);
};
template struct Reach<TextOf, &QTextDocumentPrivate::text>;
template struct Reach<FragmentsOf, &QTextDocumentPrivate::FragmentMap::data>;
template struct Reach<BlocksOf, &QTextDocumentPrivate::BlockMap::data>;

// The document's text buffer, used and allocated, and its two trees' nodes,
// live and allocated, in MiB of what each allocation holds.
QByteArray documentArrays(const QTextDocument* document)
{
    const QTextDocumentPrivate* priv = QTextDocumentPrivate::get(document);
    const QString& text = priv->*member(TextOf {});
    const auto& fragments = priv->fragmentMap().*member(FragmentsOf {});
    const auto& blocks = priv->blockMap().*member(BlocksOf {});
    const auto mib = [](double bytes) { return bytes / 1048576.0; };
    return QByteArray("text ") + QByteArray::number(mib(text.size() * 2.0), 'f', 1) + "/"
        + QByteArray::number(mib(text.capacity() * 2.0), 'f', 1) + " MiB, fragments "
        + QByteArray::number(fragments.head->node_count) + "/" + QByteArray::number(fragments.head->allocated) + " ("
        + QByteArray::number(mib(double(fragments.head->allocated) * sizeof(QTextFragmentData)), 'f', 1)
        + " MiB), blocks " + QByteArray::number(blocks.head->node_count) + "/"
        + QByteArray::number(blocks.head->allocated) + " ("
        + QByteArray::number(mib(double(blocks.head->allocated) * sizeof(QTextBlockData)), 'f', 1) + " MiB)";
}

int laidOut(const QTextDocument* document)
{
    int count = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        count += TLayoutPruner::hasLayout(block);
    return count;
}

void writeMallocInfo(const char* when)
{
    const QByteArray prefix = qgetenv("PARLINO_SOAK_MALLOC_INFO");
    if (prefix.isEmpty())
        return;
    const QByteArray path = prefix + "-" + when + ".xml";
    if (FILE* file = std::fopen(path.constData(), "w")) {
        malloc_info(0, file);
        std::fclose(file);
    }
}

// The lowest RSS among the samples in [from, to), with what the heap held then.
Sample floorOf(const std::vector<Sample>& samples, qint64 from, qint64 to)
{
    Sample lowest { -1, std::numeric_limits<qint64>::max(), 0, 0 };
    for (const Sample& sample : samples) {
        if (sample.atMs >= from && sample.atMs < to && sample.rssKiB < lowest.rssKiB)
            lowest = sample;
    }
    return lowest;
}

// Whether the transcript holds what its bounds let it: past them, text has
// begun to leave.
bool atItsBounds(TMemo* memo)
{
    const QTextDocument* document = memo->document();
    return memo->Lines()->trimming() || document->blockCount() >= TForm1::TranscriptBlocks * 9 / 10
        || document->characterCount() >= TForm1::TranscriptCharacters * 9 / 10;
}

}

// RSS over a long run of floods, long tokens and storms of lone CRs from
// loopback peers, once the transcript holds what its bounds let it: the
// lowest RSS of the last sixth of the run minus that of the first (5 minutes
// each of the default 30). Filling the transcript takes a few minutes of this
// traffic and some 250 MiB; it comes first, with a cycle of the traffic more,
// and is told apart. PARLINO_SOAK_MINUTES sets the length;
// PARLINO_SOAK_MALLOC_INFO a path prefix for malloc_info's reports after the
// first sixth and at the end.
void Bench::soak()
{
    const double minutes = qEnvironmentVariableIsSet("PARLINO_SOAK_MINUTES")
        ? qEnvironmentVariable("PARLINO_SOAK_MINUTES").toDouble()
        : 30.0;
    const qint64 totalMs = qint64(std::llround(std::max(minutes, 0.5) * 60000));
    const qint64 windowMs = totalMs / 6;
    const quint16 port = listenOnAnAllFreePort();
    TMemo* memo = Form1->memRecv;
    std::vector<Sample> samples;
    std::mutex samplesLock;
    QElapsedTimer clock;
    clock.start();
    // Where the measured run begins, on the clock; until then the transcript fills.
    std::atomic<qint64> fromMs { -1 };
    std::atomic<bool> sampling { true };
    // Sampled off the main thread, so that a busy loop does not skip its samples.
    std::thread sampler([&] {
        while (sampling) {
            if (fromMs >= 0) {
                const Sample sample = sampleNow(clock.elapsed() - fromMs);
                const std::lock_guard<std::mutex> hold(samplesLock);
                samples.push_back(sample);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        const Sample now = sampleNow(clock.elapsed() - std::max<qint64>(0, fromMs));
        std::fprintf(stderr,
            "soak: %5.1f min%s, RSS %.1f MiB, heap in use %.1f MiB, free in the heap %.1f MiB; "
            "transcript %d characters in %d blocks, %d of them with a layout; %s\n",
            now.atMs / 60000.0, fromMs < 0 ? " filling" : "", now.rssKiB / 1024.0, now.inUseKiB / 1024.0,
            now.freeKiB / 1024.0, memo->document()->characterCount(), memo->document()->blockCount(),
            laidOut(memo->document()), documentArrays(memo->document()).constData());
    });
    report.start(60000);
    const qint64 emptyKiB = rssKiB();
    {
        SoakPeers peers(port);
        waitUntil([&] { return atItsBounds(memo); }, 30 * 60000, 100);
        const qint64 boundsAtMs = clock.elapsed();
        spin(CycleMs);
        fromMs = clock.elapsed();
        std::fprintf(stderr,
            "soak: the transcript at its bounds after %.1f min, and a cycle more; RSS from %.1f MiB empty to %.1f MiB "
            "(%d characters in %d blocks)\n",
            boundsAtMs / 60000.0, emptyKiB / 1024.0, rssKiB() / 1024.0, memo->document()->characterCount(),
            memo->document()->blockCount());
        QEventLoop loop;
        QTimer::singleShot(windowMs, [] { writeMallocInfo("first"); });
        QTimer::singleShot(totalMs, &loop, &QEventLoop::quit);
        loop.exec();
        peers.stop();
        waitUntil([&] { return peers.stopped(); }, 300000);
        std::fprintf(stderr, "soak: %lld messages sent\n", (long long)peers.sent());
    }
    sampling = false;
    sampler.join();
    report.stop();
    writeMallocInfo("end");
    QString floors;
    for (int sixth = 0; sixth < 6; ++sixth)
        floors += QString::asprintf("%s%.1f", sixth > 0 ? " -> " : "",
            floorOf(samples, sixth * windowMs, sixth == 5 ? totalMs + 1 : (sixth + 1) * windowMs).rssKiB / 1024.0);
    std::fprintf(stderr, "soak: lowest RSS of each sixth %s MiB\n", qPrintable(floors));
    const Sample first = floorOf(samples, 0, windowMs);
    const Sample last = floorOf(samples, totalMs - windowMs, totalMs + 1);
    const qint64 beforeTrim = rssKiB();
    QElapsedTimer trimClock;
    trimClock.start();
    malloc_trim(0);
    const qint64 trimMs = trimClock.elapsed();
    const qint64 afterTrim = rssKiB();
    std::fprintf(stderr,
        "soak: %.1f min in windows of %.1f min; lowest RSS %.1f MiB at %.1f min (heap in use %.1f, free %.1f), "
        "%.1f MiB at %.1f min (heap in use %.1f, free %.1f); malloc_trim at the end %.1f -> %.1f MiB in %lld ms\n",
        totalMs / 60000.0, windowMs / 60000.0, first.rssKiB / 1024.0, first.atMs / 60000.0, first.inUseKiB / 1024.0,
        first.freeKiB / 1024.0, last.rssKiB / 1024.0, last.atMs / 60000.0, last.inUseKiB / 1024.0,
        last.freeKiB / 1024.0, beforeTrim / 1024.0, afterTrim / 1024.0, (long long)trimMs);
    figure("soak_rss_floor_growth_mib", (last.rssKiB - first.rssKiB) / 1024.0, "MiB");
}
