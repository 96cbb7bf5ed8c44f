/*
 * Reports the longest gap of the event loop while a second thread sends large lines, five long
 * words or 25 lines of prose, and this one waits until they are shown.
 */
#include "benchsupport.h"
#include "phases.h"

#include "codepage.h"

using namespace Bench;

namespace {

// The longest loop gap while the lines arrive back to back, one a message.
double gapWhileArriving(const QList<QByteArray>& lines)
{
    QList<QByteArray> messages;
    for (const QByteArray& line : lines)
        messages.append(line + "\r\n");
    const quint16 port = listenOnFreePort();
    const int start = appended;
    LoopGap gap;
    std::atomic<int> sent { 0 };
    std::atomic<bool> sending { true };
    std::thread sender([&] {
        asFarPeer();
        sendInOrder(port, messages);
        // Stored before sending turns false, so whoever sees the end of sending also sees the
        // final count.
        sent = int(messages.size());
        sending = false;
    });
    const bool all = waitForShown(start, sent, sending, 300000);
    sender.join();
    if (!all)
        std::fprintf(stderr, "long lines: only %d of %lld shown\n", appended - start, (long long)lines.size());
    return gap.longestMs();
}

}

void Bench::tokensGap()
{
    QList<QByteArray> tokens;
    for (int i = 0; i < 5; ++i)
        tokens.append(QByteArray::number(i) + CodePage::toAnsi(longWord(1000000 - 1)));
    figure("gap_tokens_5x1mib_ms", gapWhileArriving(tokens), "ms");
}

void Bench::proseGap()
{
    QList<QByteArray> lines;
    // The 2 bytes left out are the CR LF that gapWhileArriving adds: 1048574 + 2 = 1 MiB.
    for (int i = 0; i < 25; ++i)
        lines.append(proseLine(1024 * 1024 - 2, i));
    figure("gap_prose_25x1mib_ms", gapWhileArriving(lines), "ms");
}
