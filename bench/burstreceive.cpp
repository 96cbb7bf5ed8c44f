#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// The burst of 10 x 1,000 overflows the listen queue: its senders wait for TCP's retries.
void Bench::burstReceiveRatio()
{
    const quint16 port = listenOnFreePort();
    const Run parlino = receiveRun(10, 1000, port, [] { return appended.load(); });
    Form1->memRecv->Lines()->Clear();
    RawReceiver receiver;
    const Run raw = receiveRun(10, 1000, portOf(receiver.fd), [&] { return receiver.received.load(); });
    std::fprintf(stderr, "burst 10 x 1,000: parlino %.0f msgs/s with %lld drops, raw %.0f with %lld drops\n",
        parlino.rate, parlino.drops, raw.rate, raw.drops);
    figure("burst_receive_ratio", parlino.rate / raw.rate, "ratio");
}
