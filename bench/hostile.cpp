#include "benchsupport.h"
#include "phases.h"

#include <QTextBlock>

#include <arpa/inet.h>
#include <map>
#include <optional>

// Peers that a stranger on the network can be, against a friend's message.
// Runs in a network namespace of its own (bench/netns.sh), whose hosts file
// names the friend 127.0.0.2 and the crowd 127.0.1.x, so that no name leaves it.

using namespace Bench;

namespace {

// A connection from the given loopback source address; -1 when refused.
int connectFrom(const char* source, quint16 port) { return connectTo(port, 0, source); }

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

// When each of the friend's messages ("friend N") came into sight, watched
// through the document's own change signal.
class FriendWatch {
public:
    explicit FriendWatch(QTextDocument* document)
    {
        // Only the blocks changed: a trim from the top is not a walk over the whole transcript.
        m_connection
            = QObject::connect(document, &QTextDocument::contentsChange, [this, document](int from, int, int added) {
                  for (QTextBlock block = document->findBlock(from);
                       block.isValid() && block.position() <= from + added; block = block.next()) {
                      if (block.isVisible() && block.text().startsWith(QLatin1String("friend ")))
                          m_shown.try_emplace(block.text().mid(7).toInt(), Clock::now());
                  }
              });
    }
    ~FriendWatch() { QObject::disconnect(m_connection); }
    std::optional<Clock::time_point> shownAt(int message) const
    {
        const auto found = m_shown.find(message);
        return found == m_shown.end() ? std::nullopt : std::optional(found->second);
    }

private:
    QMetaObject::Connection m_connection;
    std::map<int, Clock::time_point> m_shown;
};

// Samples the resident memory while the condition holds; the highest, in MiB.
double highestRssMibWhile(const std::function<bool()>& going, int timeoutMs)
{
    qint64 highest = 0;
    QElapsedTimer clock;
    clock.start();
    while (going() && clock.elapsed() < timeoutMs) {
        spin(100);
        highest = std::max(highest, rssKiB());
    }
    return double(highest) / 1024;
}

// Ten connections at a time send 4 KB messages, closing each as a copy of the
// program does, for a minute; the friend sends one every half second.
void floodFigures(quint16 port)
{
    Form1->memRecv->Lines()->Clear();
    FriendWatch watch(Form1->memRecv->document());
    std::atomic<bool> stop { false };
    std::atomic<int> flooding { 10 };
    std::vector<std::thread> flood;
    for (int t = 0; t < 10; ++t) {
        flood.emplace_back([&] {
            asFarPeer();
            const QByteArray message = QByteArray(4096, 'f') + "\r\n";
            while (!stop) {
                const int fd = connectFrom("127.0.1.3", port);
                if (fd < 0)
                    continue;
                writeAll(fd, message);
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            }
            --flooding;
        });
    }
    std::vector<Clock::time_point> sentAt;
    std::mutex sentMutex;
    // Connections that waited for TCP to try again: the kernel's queue was full.
    std::atomic<int> slowConnects { 0 };
    std::thread friendly([&] {
        for (int i = 0; !stop; ++i) {
            {
                std::lock_guard lock(sentMutex);
                sentAt.push_back(Clock::now());
            }
            const auto connecting = Clock::now();
            const int fd = connectFrom("127.0.0.2", port);
            if (Clock::now() - connecting > std::chrono::milliseconds(300))
                ++slowConnects;
            if (fd >= 0) {
                writeAll(fd, "friend " + QByteArray::number(i) + "\r\n");
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    QElapsedTimer clock;
    clock.start();
    const double rss = highestRssMibWhile([&] { return clock.elapsed() < 60000; }, 60000);
    stop = true;
    // A flooder may wait in connect for minutes while the backlog is full:
    // the window goes on showing meanwhile, as it would.
    waitUntil([&] { return flooding == 0; }, 300000);
    friendly.join();
    for (auto& thread : flood)
        thread.join();
    spin(2000);
    std::vector<double> delays;
    int lost = 0;
    for (size_t i = 0; i < sentAt.size(); ++i) {
        if (const auto shown = watch.shownAt(int(i)))
            delays.push_back(std::chrono::duration<double, std::milli>(*shown - sentAt[i]).count());
        else
            ++lost;
    }
    std::sort(delays.begin(), delays.end());
    const auto over = [&](double ms) { return delays.end() - std::upper_bound(delays.begin(), delays.end(), ms); };
    std::fprintf(stderr,
        "hostile: flood of 4 KB messages: %zu friend messages shown (%td after 300 ms, %td after 1 s; %d connected "
        "after 300 ms), %d not\n",
        delays.size(), over(300), over(1000), slowConnects.load(), lost);
    figure("friend_in_flood_p50_ms", delays.empty() ? -1 : delays[delays.size() / 2], "ms");
    figure("friend_in_flood_max_ms", delays.empty() ? -1 : delays.back(), "ms");
    figure("flood_60s_rss_mib", rss, "MiB");
    Form1->memRecv->Lines()->Clear();
}

// 90 MiB of lone CRs, each of which starts a row: 90 messages at the byte cap.
void crStormFigures(quint16 port, int messages)
{
    Form1->memRecv->Lines()->Clear();
    spin(500);
    // Headers as they go in; a message half in shows later, as the same text.
    QTextDocument* document = Form1->memRecv->document();
    int headers = 0;
    const auto counting
        = QObject::connect(document, &QTextDocument::contentsChange, [&](int from, int removed, int added) {
              if (removed != 0)
                  return;
              for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() < from + added;
                   block = block.next())
                  headers += block.text() == QLatin1String("crowd-4: ");
          });
    const double startMib = double(rssKiB()) / 1024;
    std::atomic<bool> sent { false };
    std::thread storm([&] {
        asFarPeer();
        const QByteArray message(TTcpServer::DefaultByteLimit, '\r');
        for (int i = 0; i < messages; ++i) {
            const int fd = connectFrom("127.0.1.4", port);
            if (fd < 0)
                continue;
            writeAll(fd, message);
            ::close(fd);
        }
        sent = true;
    });
    QElapsedTimer clock;
    clock.start();
    const double rss = highestRssMibWhile(
        [&] { return !sent || headers < messages || Form1->memRecv->Lines()->Queued() > 0; }, 300000);
    storm.join();
    QObject::disconnect(counting);
    std::fprintf(stderr, "hostile: CR storm: %d of %d messages in after %lld ms, %d blocks held; RSS %.0f MiB before\n",
        headers, messages, clock.elapsed(), document->blockCount(), startMib);
    figure("cr_storm_rss_mib", rss, "MiB");
    Form1->memRecv->Lines()->Clear();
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
            asFarPeer();
            for (int i = 0; !stop; ++i) {
                const QByteArray text = "flood " + QByteArray::number(t) + " " + QByteArray::number(i);
                int fd = connectFrom("127.0.1.2", port);
                if (fd < 0)
                    return; // the old port is closed
                // Counted once the listener's kernel has acknowledged it all.
                const bool whole
                    = writeAll(fd, text + "\r\n") && ::shutdown(fd, SHUT_WR) == 0 && acknowledgedWithin(fd, 2000);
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
    const auto moved = Clock::now();
    waitUntil(
        [&] {
            const QStringList lines = transcript();
            return std::count_if(lines.begin(), lines.end(), [](const QString& line) {
                return line.startsWith(QLatin1String("flood "));
            }) >= fullySent;
        },
        60000);
    const QStringList lines = transcript();
    const int seen = int(std::count_if(
        lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(QLatin1String("flood ")); }));
    std::fprintf(stderr, "hostile: %d flood messages fully sent before the move, %d shown %.1f s after it\n", fullySent,
        seen, std::chrono::duration<double>(Clock::now() - moved).count());
    figure("move_lost", std::max(0, fullySent - seen), "messages");

    const quint16 floodPort = listenOnAnAllFreePort();
    floodFigures(floodPort);
    crStormFigures(floodPort,
        qEnvironmentVariableIntValue("PARLINO_BENCH_CR_MESSAGES") > 0
            ? qEnvironmentVariableIntValue("PARLINO_BENCH_CR_MESSAGES")
            : 90);
}
