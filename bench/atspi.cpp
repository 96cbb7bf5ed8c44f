#include "benchsupport.h"
#include "phases.h"

#include <QAccessible>
#include <QProcess>

using namespace Bench;

// A 1 MiB token arriving while a screen reader's client reads the
// transcript's text through AT-SPI every 0.5 s: the longest gap of the event
// loop. Needs the window on a display with an accessibility bus: run it
// through bench/atspi.sh.
void Bench::atspiTokenGap()
{
    if (!QAccessible::isActive()) {
        std::fprintf(stderr, "atspi: no accessibility bus; run it as sh bench/atspi.sh BENCH_BINARY\n");
        return;
    }
    const quint16 port = listenOnAnAllFreePort();
    fillTranscript(20000);
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(PARLINO_E2E_DIR "/atspi_text.py"), QString::number(QCoreApplication::applicationPid()),
            QStringLiteral("Переписка"), QStringLiteral("read"), QStringLiteral("0.5") });
    QByteArray reads;
    const auto readMore = [&] { reads += reader.readAllStandardOutput(); };
    if (!waitUntil(
            [&] {
                readMore();
                return reads.contains("read ");
            },
            60000)) {
        std::fprintf(stderr, "atspi: the reader found no transcript\n");
        reader.kill();
        reader.waitForFinished();
        return;
    }
    const int start = appended;
    const QByteArray token = QByteArray(1024 * 1024, 't') + "\r\n";
    double shownMs = 0;
    {
        LoopGap gap;
        spin(1000);
        const auto begin = Clock::now();
        std::thread peer([&] {
            asFarPeer();
            sendMessage(port, token);
        });
        waitUntil([&] { return appended > start; }, 120000);
        shownMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        peer.join();
        // Reads of the text with the token in it.
        spin(1500);
        figure("atspi_token_gap_ms", gap.longestMs(), "ms");
    }
    readMore();
    reader.kill();
    reader.waitForFinished();
    double longestRead = 0;
    int rounds = 0;
    for (const QByteArray& line : reads.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "read") {
            longestRead = std::max(longestRead, fields[2].toDouble());
            ++rounds;
        }
    }
    std::fprintf(stderr, "atspi: the token shown after %.0f ms; %d reads, the longest %.0f ms\n", shownMs, rounds,
        longestRead * 1000);
}
