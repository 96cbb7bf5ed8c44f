/*
 * Ten threads flood the window while a timer on the main loop posts key events to the input field;
 * the longest gap seen in that loop is the result.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// Typing 200 characters into the input field, one every 20 ms, while
// 1,000 messages of 4 KB arrive from ten senders.
void Bench::typingGap()
{
    const quint16 port = listenOnFreePort();
    QByteArray message;
    // Each line is 1022 characters and "\r\n", 1024 bytes, so four make 4096.
    for (int i = 0; i < 4; ++i)
        message += proseLine(1022, i) + "\r\n";
    Form1->memSend->setFocus();
    const int start = appended;
    LoopGap gap;
    int typed = 0;
    QTimer keys;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        // The timer keeps firing after the 200th key, but then posts nothing.
        if (typed++ >= 200)
            return;
        QCoreApplication::postEvent(Form1->memSend, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        QCoreApplication::postEvent(Form1->memSend, new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"));
    });
    keys.start(20);
    std::atomic<int> sent { 0 };
    std::atomic<int> running { 10 };
    std::atomic<bool> sending { true };
    std::vector<std::thread> senders;
    for (int s = 0; s < 10; ++s)
        senders.emplace_back([&] {
            asFarPeer();
            for (int i = 0; i < 100; ++i)
                sent += sendMessage(port, message);
            // Only the last sender to finish clears the flag, when sent has its final value.
            if (--running == 0)
                sending = false;
        });
    waitForShown(start, sent, sending, 120000);
    // 200 keys at 20 ms take about 4 seconds, which the flood may not last.
    waitUntil([&] { return typed >= 200; }, 30000);
    for (auto& sender : senders)
        sender.join();
    std::fprintf(stderr, "typing: %lld characters in the field, %d messages shown\n",
        (long long)Form1->memSend->Text().size(), appended - start);
    figure("typing_gap_flood_ms", gap.longestMs(), "ms");
}
