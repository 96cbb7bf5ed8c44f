#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// Fifty messages wait behind a nested loop; the cost per message of the one
// wake that delivers them, from the end of that loop to the last append.
void Bench::appendBatch()
{
    const quint16 port = listenOnFreePort();
    fillTranscript(1000);
    std::vector<double> samples;
    for (int round = 0; round < 15; ++round) {
        const int start = appended;
        qint64 quitNs = 0;
        QTimer::singleShot(0, [&] {
            QEventLoop modal;
            QTimer::singleShot(0, [&] {
                sendFrom(10, 5, port);
                QElapsedTimer clock;
                clock.start();
                while (Form1->TcpServer1->pendingMessages() < 50 && clock.elapsed() < 10000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                quitNs = nowNs();
                modal.quit();
            });
            modal.exec();
        });
        waitUntil([&] { return appended - start >= 50; }, 20000);
        samples.push_back((lastAppendNs - quitNs) / 1e3 / 50);
    }
    std::sort(samples.begin(), samples.end());
    figure("append_batch_us", samples[samples.size() / 2], "us");
    Form1->memRecv->Lines()->Clear();
}
