#include "benchsupport.h"
#include "phases.h"

#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>

// A flood spread over many source addresses, and a crowd of silent
// connections, against the listener. Both run in the namespace of
// bench/netns.sh, whose hosts file names every address used here.

using namespace Bench;

namespace {

constexpr int SpreadAddresses = 250;

QByteArray spreadSource(int n) { return "127.0.2." + QByteArray::number(1 + n % SpreadAddresses); }

// When each "friend N" came into sight, through the document's change signal.
class FriendTimes {
public:
    explicit FriendTimes(QTextDocument* document)
    {
        m_connection
            = QObject::connect(document, &QTextDocument::contentsChange, [this, document](int from, int, int added) {
                  for (QTextBlock block = document->findBlock(from);
                       block.isValid() && block.position() <= from + added; block = block.next()) {
                      if (block.text().startsWith(QLatin1String("friend ")))
                          m_shown.try_emplace(block.text().mid(7).toInt(), Clock::now());
                  }
              });
    }
    ~FriendTimes() { QObject::disconnect(m_connection); }
    std::optional<Clock::time_point> shownAt(int message) const
    {
        const auto found = m_shown.find(message);
        return found == m_shown.end() ? std::nullopt : std::optional(found->second);
    }

private:
    QMetaObject::Connection m_connection;
    std::map<int, Clock::time_point> m_shown;
};

double cpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Silent connections held open by a child process, with descriptors of its own.
pid_t holdSilent(quint16 port, int count, int ready)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        const QByteArray source = "127.0.3." + QByteArray::number(1 + i % 50);
        const int fd = connectTo(port, 0, source.constData());
        if (fd >= 0)
            held.push_back(fd);
    }
    const char done = 1;
    [[maybe_unused]] const ssize_t written = ::write(ready, &done, 1);
    // Until the bench ends it: the listener ends them at its idle limit.
    for (;;)
        ::pause();
}

}

// Ten connections at a time send 4 KB messages from 250 addresses in turn,
// closing each as a copy of the program does, for 20 s; the friend sends
// one every half second.
void Bench::spreadFlood()
{
    if (qEnvironmentVariable("PARLINO_BENCH_NAMESPACE") != "1") {
        std::fprintf(stderr, "spread: skipped, needs the namespace of bench/netns.sh\n");
        return;
    }
    const quint16 port = listenOnAnAllFreePort();
    Form1->memRecv->Lines()->Clear();
    FriendTimes watch(Form1->memRecv->document());
    std::atomic<bool> stop { false };
    std::atomic<int> flooding { 10 };
    std::atomic<int> next { 0 };
    std::vector<std::thread> flood;
    for (int t = 0; t < 10; ++t) {
        flood.emplace_back([&] {
            asFarPeer();
            const QByteArray message = QByteArray(4096, 'f') + "\r\n";
            while (!stop) {
                const int fd = connectTo(port, 0, spreadSource(next++).constData());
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
    std::atomic<int> slowConnects { 0 };
    std::thread friendly([&] {
        for (int i = 0; !stop; ++i) {
            {
                std::lock_guard lock(sentMutex);
                sentAt.push_back(Clock::now());
            }
            const auto connecting = Clock::now();
            const int fd = connectTo(port, 0, "127.0.0.2");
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
    spin(20000);
    stop = true;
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
    std::fprintf(stderr,
        "spread: flood of 4 KB messages from %d addresses: %zu friend messages shown, %d connected after 300 ms, "
        "%d not shown\n",
        SpreadAddresses, delays.size(), slowConnects.load(), lost);
    figure("friend_in_spread_flood_p50_ms", delays.empty() ? -1 : delays[delays.size() / 2], "ms");
    figure("friend_in_spread_flood_max_ms", delays.empty() ? -1 : delays.back(), "ms");
    Form1->memRecv->Lines()->Clear();
}

// 20,000 silent connections: the CPU the program spends on them in 10 idle
// seconds, then the most threads at once while they all reach the idle limit
// together.
void Bench::massIdle()
{
    int Silent = 20000;
    constexpr int IdleLimitMs = 20000;
    // The listener's end in this process and the peers' in its child: each
    // needs a descriptor of its own. Where the system grants fewer than
    // 20,000 each, as many as it grants, said on standard error.
    const rlimit wide { rlim_t(Silent + 1024), rlim_t(Silent + 1024) };
    if (::setrlimit(RLIMIT_NOFILE, &wide) != 0) {
        rlimit granted {};
        ::getrlimit(RLIMIT_NOFILE, &granted);
        Silent = int(granted.rlim_max) - 1024;
        std::fprintf(stderr, "massidle: the system grants %d descriptors: %d silent connections\n",
            int(granted.rlim_max), Silent);
        if (Silent < 1000)
            return;
    }
    Form1->TcpServer1->setConnectionLimit(Silent + 512);
    Form1->TcpServer1->setIdleTimeoutMs(IdleLimitMs);
    const quint16 port = listenOnAnAllFreePort();
    Form1->memRecv->Lines()->Clear();
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    const pid_t child = holdSilent(port, Silent, ready[1]);
    char done = 0;
    [[maybe_unused]] const ssize_t got = ::read(ready[0], &done, 1);
    const auto opened = Clock::now();
    // Let the listener accept them all first.
    spin(3000);
    const double before = cpuMs();
    spin(10000);
    const double idle = cpuMs() - before;
    qint64 threadsPeak = 0;
    const auto shownHeaders = [] { return Form1->memRecv->document()->blockCount(); };
    while (Clock::now() - opened < std::chrono::milliseconds(IdleLimitMs + 60000) && shownHeaders() < Silent) {
        threadsPeak = std::max(threadsPeak, threadCount());
        spin(20);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    std::fprintf(
        stderr, "massidle: %d silent connections, %d rows shown after the idle limit\n", Silent, shownHeaders());
    figure("idle_cpu_ms_10s_20k", idle, "ms");
    figure("threads_at_mass_idle", double(threadsPeak), "threads");
    Form1->TcpServer1->setIdleTimeoutMs(TTcpServer::DefaultIdleTimeoutMs);
    Form1->memRecv->Lines()->Clear();
}
