#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// Parlino alone, five times 10 x 300, for a profiler: perf record -g bench_parlino profile
void Bench::profileReceive()
{
    const quint16 port = listenOnFreePort();
    for (int i = 0; i < 5; ++i) {
        const Run run = receiveRun(10, 300, port, [] { return appended.load(); });
        std::fprintf(stderr, "profile: %.0f msgs/s, %.0f us CPU per message\n", run.rate, run.cpuUsPerMessage);
        Form1->memRecv->Lines()->Clear();
    }
}
