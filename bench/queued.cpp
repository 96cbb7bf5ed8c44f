/*
 * Measures the resident memory a message takes while it waits in the server, by keeping the
 * window's thread busy in a nested event loop until 10000 are pending.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

void Bench::queuedPerMessage()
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
            // Sleeping runs no events, so what is queued for this thread stays queued; gives up
            // after 30 s.
            while (Form1->TcpServer1->pendingMessages() < count && clock.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Growth of 20000 KiB over 10000 messages would give 2 KiB each.
            perMessage = double(rssKiB() - before) / count;
            modal.quit();
        });
        modal.exec();
    });
    // Read before any event loop runs the timer above, so all 10000 messages count.
    const int start = appended;
    waitUntil([&] { return appended - start >= count; }, 120000);
    figure("queued_kib_per_msg", perMessage, "KiB");
    Form1->memRecv->Lines()->Clear();
    Form1->TcpServer1->setPendingLimits(TTcpServer::DefaultPendingMessageLimit, TTcpServer::DefaultPendingByteLimit);
}
