/*
 * Has ten senders fill the transcript while the event loop is watched, and reports the longest
 * time the loop was held up.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// 100,000 short messages from ten senders.
void Bench::fillGap()
{
    const quint16 port = listenOnFreePort();
    const int start = appended;
    LoopGap gap;
    const auto begin = Clock::now();
    std::atomic<int> sent { 0 };
    std::atomic<bool> sending { true };
    std::thread driver([&] {
        sent = sendFrom(10, 10000, port);
        // Cleared only after sent holds its total, so whoever sees it false can rely on that
        // count.
        sending = false;
    });
    const bool all = waitForShown(start, sent, sending, 600000);
    driver.join();
    std::fprintf(stderr, "fill: %d sent, %s in %.1f s\n", sent.load(), all ? "all shown" : "not all shown",
        std::chrono::duration<double>(Clock::now() - begin).count());
    figure("fill_gap_100k_ms", gap.longestMs(), "ms");
}
