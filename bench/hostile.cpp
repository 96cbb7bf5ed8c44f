#include "benchsupport.h"
#include "phases.h"

#include <arpa/inet.h>

// Peers that a stranger on the network can be, against a friend's message.
// Runs in a network namespace of its own (bench/netns.sh), whose hosts file
// names the friend 127.0.0.2 and the crowd 127.0.1.x, so that no name leaves it.

using namespace Bench;

namespace {

// A connection from the given loopback source address; -1 when refused.
int connectFrom(const char* source, quint16 port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_aton(source, &address.sin_addr);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool shown(const QString& text)
{
    const QStringList lines = transcript();
    return lines.contains(text);
}

// Milliseconds from the friend's send until the message is in the transcript.
double friendMessageMs(quint16 port, const QString& text)
{
    const auto start = Clock::now();
    std::thread sender([&] {
        int fd = connectFrom("127.0.0.2", port);
        if (fd >= 0) {
            writeAll(fd, text.toLatin1() + "\r\n");
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    });
    const bool arrived = waitUntil([&] { return shown(text); }, 10000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sender.join();
    return arrived ? ms : -1;
}

}

void Bench::hostilePeers()
{
    if (qEnvironmentVariable("PARLINO_BENCH_NAMESPACE") != "1") {
        std::fprintf(stderr, "hostile: skipped, needs the namespace of bench/netns.sh\n");
        return;
    }
    const quint16 port = listenOnAnAllFreePort();

    // Ten connections that trickle a byte now and then.
    std::vector<int> tricklers;
    for (int i = 0; i < 10; ++i) {
        tricklers.push_back(connectFrom("127.0.1.1", port));
        writeAll(tricklers.back(), "t");
    }
    spin(200);
    figure("friend_behind_trickle_ms", friendMessageMs(port, "friend behind tricklers"), "ms");
    for (int fd : tricklers)
        ::close(fd);

    // Five thousand connections from fifty addresses that never send.
    std::vector<int> silent;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray source = "127.0.1." + QByteArray::number(10 + i % 50);
        const int fd = connectFrom(source.constData(), port);
        if (fd >= 0)
            silent.push_back(fd);
    }
    spin(500);
    std::fprintf(stderr, "hostile: %zu silent connections open\n", silent.size());
    figure("friend_behind_silent_ms", friendMessageMs(port, "friend behind a silent crowd"), "ms");
    for (int fd : silent)
        ::close(fd);
    spin(500);

    // A flood of connections that close right after writing, while the
    // listener moves to another port.
    Form1->memRecv->Lines()->Clear();
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
        flood.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const QByteArray text = "flood " + QByteArray::number(t) + " " + QByteArray::number(i);
                int fd = connectFrom("127.0.1.2", port);
                if (fd < 0)
                    return; // the old port is closed
                const bool whole = writeAll(fd, text + "\r\n") && ::shutdown(fd, SHUT_WR) == 0;
                ::close(fd);
                sent += whole;
            }
        });
    }
    spin(300);
    for (int i = 0; i < 20 && (i == 0 || !Form1->TcpServer1->Listening()); ++i) {
        Form1->edtLocalPort->setText(QString::number(freePort()));
        Form1->btnActivateServer->click();
    }
    stop = true;
    for (auto& thread : flood)
        thread.join();
    const int fullySent = sent;
    waitUntil(
        [&] {
            const QStringList lines = transcript();
            return std::count_if(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith(QLatin1String("flood "));
            }) >= fullySent;
        },
        20000);
    const QStringList lines = transcript();
    const int seen = int(std::count_if(
        lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(QLatin1String("flood ")); }));
    std::fprintf(stderr, "hostile: %d flood messages fully sent before the move, %d shown\n", fullySent, seen);
    figure("move_lost", std::max(0, fullySent - seen), "messages");
}
