#include "benchsupport.h"
#include "phases.h"

#include "hostnames.h"

using namespace Bench;

namespace {

constexpr int FriendMessages = 20;

// One message from a loopback source, on a connection of its own, once the
// receiver has read and closed the one before.
bool sendAs(const char* source, quint16 port, const QByteArray& message)
{
    const int fd = connectWithin(port, 5000, 0, source);
    if (fd < 0)
        return false;
    const bool whole = writeAll(fd, message);
    ::shutdown(fd, SHUT_WR);
    pollfd entry { fd, POLLIN, 0 };
    char byte;
    while (::poll(&entry, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) > 0) { }
    ::close(fd);
    return whole;
}

QString friendLine(int i) { return QStringLiteral("friend %1, whole and in order").arg(i); }

// The friend's messages still in the transcript, each whole, once; says
// when they are not in the order sent.
int friendKept()
{
    QList<int> kept;
    for (const QString& line : transcript()) {
        for (int i = 0; i < FriendMessages && line.startsWith(QLatin1String("friend ")); ++i) {
            if (line == friendLine(i))
                kept.append(i);
        }
    }
    if (!std::is_sorted(kept.begin(), kept.end()) || std::adjacent_find(kept.begin(), kept.end()) != kept.end())
        std::fprintf(stderr, "bounds: the friend's messages out of order or twice\n");
    return int(kept.size());
}

bool settled(int timeoutMs)
{
    return waitUntil(
        [] { return Form1->memRecv->Lines()->Queued() == 0 && Form1->TcpServer1->pendingMessages() == 0; }, timeoutMs);
}

}

// A stranger's flood of 4 KB messages, twice the transcript's 32 Mi
// characters, with the friend's 20 messages among it; then one message of
// 1 MiB of lone LFs after the friend's 20: how many of the friend's stay.
void Bench::boundsKept()
{
    THostNameCache::program().setLookup(&loopbackNameOf);
    const quint16 port = listenOnFreePort();
    constexpr int FloodMessages = 16384;
    constexpr int Flooders = 4;
    std::atomic<int> flooded { 0 };
    std::atomic<int> friendSent { 0 };
    std::vector<std::thread> peers;
    for (int t = 0; t < Flooders; ++t) {
        peers.emplace_back([&, t] {
            asFarPeer();
            for (int i = t; i < FloodMessages; i += Flooders) {
                const QByteArray line = "flood " + QByteArray::number(i) + ' ';
                sendAs("127.0.0.3", port, line.leftJustified(4096, 'f') + "\r\n");
                ++flooded;
            }
        });
    }
    peers.emplace_back([&] {
        for (int i = 0; i < FriendMessages; ++i) {
            while (flooded < (i + 1) * FloodMessages / (FriendMessages + 1))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            friendSent += sendAs("127.0.0.2", port, friendLine(i).toLatin1() + "\r\n");
        }
    });
    const auto begin = Clock::now();
    waitUntil([&] { return flooded == FloodMessages && friendSent == FriendMessages; }, 600000);
    for (auto& peer : peers)
        peer.join();
    settled(120000);
    std::fprintf(stderr, "bounds: flood of %d messages shown in %.1f s; %d characters, %d blocks\n", int(flooded),
        std::chrono::duration<double>(Clock::now() - begin).count(), Form1->memRecv->document()->characterCount(),
        Form1->memRecv->document()->blockCount());
    figure("friend_kept_after_flood", friendKept(), "messages");

    Form1->memRecv->Lines()->Clear();
    for (int i = 0; i < FriendMessages; ++i)
        sendAs("127.0.0.2", port, friendLine(i).toLatin1() + "\r\n");
    settled(30000);
    const auto stormBegin = Clock::now();
    sendAs("127.0.0.3", port, QByteArray(1024 * 1024 - 2, '\n') + "\r\n");
    waitUntil([] { return Form1->memRecv->document()->blockCount() > 100000; }, 120000);
    settled(120000);
    std::fprintf(stderr, "bounds: the storm in after %.1f s; %d blocks\n",
        std::chrono::duration<double>(Clock::now() - stormBegin).count(), Form1->memRecv->document()->blockCount());
    figure("friend_kept_after_lf_storm", friendKept(), "messages");
    Form1->memRecv->Lines()->Clear();
}

// The transcript at its bound of 32 Mi characters while 4 KB messages keep
// arriving, 200 a second for 60 s: the longest gap of the event loop.
void Bench::boundGap()
{
    TMemo* memo = Form1->memRecv;
    const QByteArray line = proseLine(4096, 3);
    // A little past the bound, where the oldest are going.
    const int fill = int(TForm1::TranscriptCharacters / (line.size() + 13)) + 100;
    for (int i = 0; i < fill; ++i)
        memo->Lines()->AddStrings({ "localhost: ", line });
    const quint16 port = listenOnFreePort();
    memo->viewport()->repaint();
    spin(3000);
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    double longestMs = 0;
    {
        LoopGap gap;
        std::thread sender([&] {
            asFarPeer();
            const auto start = Clock::now();
            for (int i = 0; !stop; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(5000) * i);
                sent += sendMessage(port, line + "\r\n");
            }
        });
        spin(60000);
        stop = true;
        sender.join();
        settled(60000);
        longestMs = gap.longestMs();
    }
    std::fprintf(stderr,
        "bound gap: %d messages sent; %d characters, %d blocks held, %lld unused in its buffer; RSS %lld MiB\n",
        int(sent), memo->document()->characterCount(), memo->document()->blockCount(),
        static_cast<long long>(memo->buffer().unused()), static_cast<long long>(rssKiB() / 1024));
    figure("bound_gap_ms", longestMs, "ms");
    memo->Lines()->Clear();
}
