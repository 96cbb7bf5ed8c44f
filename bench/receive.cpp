/*
 * Puts the same load of 10 senders with 300 messages each through the chat window, a bare receiver
 * and the reference receiver, one after the other. Each run gets the port to send to and a
 * callback that reads how far that receiver has come, and the window's results are then reported
 * against the other two.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

// 10 x 300 fits the listen queue; the raw receiver and the reference take the same senders.
void Bench::receiveRatio()
{
    const quint16 port = listenOnFreePort();
    const Run parlino = receiveRun(10, 300, port, [] { return appended.load(); });
    Form1->memRecv->Lines()->Clear();
    Run raw {};
    {
        RawReceiver receiver;
        raw = receiveRun(10, 300, portOf(receiver.fd), [&] { return receiver.received.load(); });
    }
    Run reference {};
    {
        // The block ends this receiver before its figures are used: its destructor joins its ten
        // threads.
        ReferenceReceiver receiver;
        reference = receiveRun(10, 300, receiver.port(), [&] { return receiver.shown(); });
    }
    std::fprintf(stderr,
        "receive 10 x 300: parlino %.0f msgs/s (%.0f us CPU, %.2f switches per message, %lld drops), raw %.0f "
        "(%.0f us, %.2f), reference %.0f (%.0f us, %.2f)\n",
        parlino.rate, parlino.cpuUsPerMessage, parlino.switchesPerMessage, parlino.drops, raw.rate, raw.cpuUsPerMessage,
        raw.switchesPerMessage, reference.rate, reference.cpuUsPerMessage, reference.switchesPerMessage);
    figure("receive_ratio_10", parlino.rate / raw.rate, "ratio");
    figure("listen_drops", double(parlino.drops), "connections");
    figure("limit_ratio", parlino.rate / reference.rate, "ratio");
    // A difference, not a ratio: what the window spends on a message beyond the bare receiver.
    figure("receive_cpu_us_per_msg", parlino.cpuUsPerMessage - raw.cpuUsPerMessage, "us");
    figure("receive_switches_per_msg", parlino.switchesPerMessage - raw.switchesPerMessage, "switches");
}
