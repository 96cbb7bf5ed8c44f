/*
 * Has 50 senders deliver 100 messages each to the listener and reports how many of the 5,000 were
 * not appended.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

void Bench::burst()
{
    const quint16 port = listenOnFreePort();
    const int start = appended;
    std::atomic<int> sent { 0 };
    std::thread driver([&] { sent = sendFrom(50, 100, port); });
    waitUntil([&] { return appended - start >= 5000; }, 60000);
    driver.join();
    spin(500);
    const int delivered = appended - start;
    std::fprintf(stderr, "burst: %d of 5000 sends succeeded, %d delivered\n", sent.load(), delivered);
    // A send that failed counts as lost too: 4,990 delivered gives 10.
    figure("burst_lost", 5000 - delivered, "messages");
}
