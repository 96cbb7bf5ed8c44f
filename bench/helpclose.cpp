#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

namespace {

constexpr int ShortMessages = 2000;
constexpr int LargeMessages = 20;
constexpr int LargeBytes = 100 * 1024;

// A message of 100 KB of prose, paragraph by paragraph, or a short one.
QByteArray messageOf(int i)
{
    if (i % (ShortMessages / LargeMessages + 1) != ShortMessages / LargeMessages)
        return "short message " + QByteArray::number(i) + "\r\n";
    QByteArray text = prose(LargeBytes - 32).toLatin1();
    text.replace("\n", "\r\n");
    return "large message " + QByteArray::number(i) + "\r\n" + text + "\r\n";
}

}

// 2,000 short messages and 20 of 100 KB of prose, sent while the help window
// is open, wait behind it; it closes: the longest gap of the event loop from
// the close until they are all in.
void Bench::helpCloseGap()
{
    const quint16 port = listenOnFreePort();
    constexpr int Total = ShortMessages + LargeMessages;
    const int start = appended;
    std::atomic<int> sent { 0 };
    std::thread sender;
    std::unique_ptr<LoopGap> gap;
    int waiting = 0;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            sender = std::thread([&] {
                asFarPeer();
                for (int i = 0; i < Total; ++i)
                    sent += sendMessage(port, messageOf(i));
            });
            // Until the senders are done and the queue has stopped growing
            // for a second: those the room has no place for wait at the door.
            QElapsedTimer still;
            still.start();
            int last = -1;
            waitUntil(
                [&] {
                    if (Form1->TcpServer1->pendingMessages() != last) {
                        last = Form1->TcpServer1->pendingMessages();
                        still.restart();
                    }
                    return (sent == Total && still.elapsed() > 1000) || last >= Total;
                },
                120000, 20);
            waiting = Form1->TcpServer1->pendingMessages();
            spin(200);
            gap = std::make_unique<LoopGap>();
            Form2->Button7->click();
        });
        Form2->ShowModal();
        closed = true;
    });
    waitUntil([&] { return closed; }, 180000);
    const auto begin = Clock::now();
    const std::atomic<bool> sending { false };
    const bool shown = waitForShown(start, sent, sending, 120000);
    const double inMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    const double longestMs = gap ? gap->longestMs() : -1;
    gap.reset();
    sender.join();
    std::fprintf(stderr,
        "help close: %d of %d messages sent, %d waited in the queue; all in %.0f ms after the close%s\n", int(sent),
        Total, waiting, inMs, shown ? "" : ", NOT ALL SHOWN");
    figure("help_close_gap_ms", longestMs, "ms");
    Form1->memRecv->Lines()->Clear();
}
