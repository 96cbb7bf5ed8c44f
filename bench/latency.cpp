/*
 * Times 1000 messages one after another, each from before its sender thread starts to the time
 * stamp of its append, and reports the median and the 99th percentile.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

void Bench::latency()
{
    const quint16 port = listenOnFreePort();
    std::vector<double> samples;
    for (int i = 0; i < 1000; ++i) {
        const int before = appended;
        const qint64 start = nowNs();
        std::thread sender([&] { sendMessage(port, ThreeLines); });
        waitUntil([&] { return appended > before; }, 5000);
        samples.push_back((lastAppendNs - start) / 1e6);
        sender.join();
        if (i % 100 == 99)
            Form1->memRecv->Lines()->Clear();
    }
    std::sort(samples.begin(), samples.end());
    figure("latency_p50_ms", samples[samples.size() / 2], "ms");
    // With 1000 samples this is index 990, so nine samples lie above it.
    figure("latency_p99_ms", samples[samples.size() * 99 / 100], "ms");
}
