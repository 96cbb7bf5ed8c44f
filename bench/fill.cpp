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
    std::thread driver([&] { sendFrom(10, 10000, port); });
    const bool all = waitForShown(start, 100000, 600000);
    driver.join();
    std::fprintf(stderr, "fill: %d of 100,000 shown%s in %.1f s\n", appended - start, all ? "" : " (not all)",
        std::chrono::duration<double>(Clock::now() - begin).count());
    figure("fill_gap_100k_ms", gap.longestMs(), "ms");
}
