#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// Ten senders of messages of about 1 MB for 20 s, behind a modal window, with
// the default room; then every finished message must come in.
void Bench::flood()
{
    const quint16 port = listenOnFreePort();
    // What waits is measured, not the transcript's bound: past 32 Mi
    // characters its oldest messages would go, by design.
    Form1->memRecv->Lines()->setBounds(0, 0);
    // Let the freed memory of the phases before go back first.
    Form1->memRecv->Lines()->Clear();
    QCoreApplication::processEvents();
    const qint64 before = rssKiB();
    qint64 peak = before;
    qint64 threadsPeak = 0;
    std::unique_ptr<FloodSenders> senders;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QEventLoop modal; // as under the help window
        QTimer::singleShot(0, [&] {
            senders = std::make_unique<FloodSenders>(port, 10, 1000, 1000);
            QElapsedTimer clock;
            clock.start();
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
    waitUntil([&] { return closed; }, 60000);
    const QStringList tags = senders->finished();
    int lost = int(tags.size());
    QElapsedTimer clock;
    clock.start();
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
