/*
 * Sends two messages in turn from one source address and times how soon each shows in the
 * transcript and how long the peer waits for its connection to end. The first gives the cost of
 * the unanswered lookup, the second what the same address costs afterwards. Without the
 * namespace's environment variable the phase reports no figures.
 */
#include "benchsupport.h"
#include "phases.h"

#include <arpa/inet.h>

// The sender's name against a name server that never answers. Runs in the
// namespace of bench/netns.sh, whose resolver asks tests/e2e/name_server.py.

using namespace Bench;

namespace {

// Both in ms; -1 stays where the text did not show within 30 s or the peer saw no end of its
// connection.
struct Sent {
    double shownMs = -1;
    double heldMs = -1;
};

Sent sendFromAddress(const char* source, quint16 port, const QString& text)
{
    Sent result;
    const auto start = Clock::now();
    std::atomic<double> held { -1 };
    std::thread sender([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_aton(source, &address.sin_addr);
        // Bound before connecting to choose the source address; the port is still 0, so the system
        // picks one.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && writeAll(fd, text.toLatin1() + "\r\n")) {
            ::shutdown(fd, SHUT_WR);
            // Starts after the write, so heldMs leaves out connecting, which shownMs includes.
            const auto written = Clock::now();
            char byte;
            pollfd ready { fd, POLLIN, 0 };
            if (::poll(&ready, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) <= 0)
                held = std::chrono::duration<double, std::milli>(Clock::now() - written).count();
        }
        ::close(fd);
    });
    if (waitUntil([&] { return transcript().contains(text); }, 30000))
        result.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sender.join();
    result.heldMs = held;
    return result;
}

}

void Bench::lookup()
{
    if (qEnvironmentVariable("PARLINO_BENCH_NAMESPACE") != "1") {
        std::fprintf(stderr, "lookup: skipped, needs the namespace of bench/netns.sh\n");
        return;
    }
    const quint16 port = listenOnAnAllFreePort();
    // 10.53.0.1 is the address the name server never answers for.
    const Sent first = sendFromAddress("10.53.0.1", port, "first from a silent server's address");
    // Needs a text of its own: the whole transcript is searched, and a repeated one would be found
    // at once.
    const Sent next = sendFromAddress("10.53.0.1", port, "next from that address");
    figure("lookup_silent_ms", first.shownMs, "ms");
    figure("lookup_cached_ms", next.shownMs, "ms");
    figure("lookup_sender_held_ms", first.heldMs, "ms");
}
