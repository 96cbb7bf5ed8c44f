// Linked only into the chaos run's copy of the program (parlino_chaos): the
// product's own main, with the listener's limits shortened for the run and a
// control socket through which the runner reads the transcript, the longest
// gap of the event loop and the state of the window.
//
// PARLINO_CHAOS_CONTROL   path of the control socket (required)
// PARLINO_CHAOS_IDLE_MS   idle limit of a connection
// PARLINO_CHAOS_BYTES     byte limit of a connection
//
// The limits take effect the next time the listener opens, which the runner
// makes happen by moving it to its own port through the window.
//
// The runner may stop the program for a moment (SIGSTOP, then SIGCONT), so
// that connections wait in the listener's backlog; the gap across a stop is
// the runner's, not the loop's, and is not counted.
#include "Chatmain.h"
#include "synchronizer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::atomic<int> continued { 0 };

void noteContinued(int) { continued.fetch_add(1, std::memory_order_relaxed); }

class ChaosProbe : public QObject {
public:
    explicit ChaosProbe(QObject* parent)
        : QObject(parent)
    {
        m_clock.start();
        m_ticker.setTimerType(Qt::PreciseTimer);
        connect(&m_ticker, &QTimer::timeout, this, [this] { noteGap(); });
        m_ticker.start(10);
        struct sigaction action { };
        action.sa_handler = noteContinued;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGCONT, &action, nullptr);
        // Runs once the loop turns, when both windows exist.
        QTimer::singleShot(0, this, [this] { setUp(); });
    }

private:
    void noteGap()
    {
        const qint64 gap = m_clock.restart();
        const int seen = continued.load(std::memory_order_relaxed);
        if (seen == m_continuedSeen)
            m_longestMs = std::max(m_longestMs, gap);
        m_continuedSeen = seen;
    }

    void setUp()
    {
        if (!Form1) {
            QTimer::singleShot(10, this, [this] { setUp(); });
            return;
        }
        if (const char* idle = std::getenv("PARLINO_CHAOS_IDLE_MS"))
            Form1->TcpServer1->setIdleTimeoutMs(std::atoi(idle));
        if (const char* bytes = std::getenv("PARLINO_CHAOS_BYTES"))
            Form1->TcpServer1->setByteLimit(std::atoll(bytes));
        const char* path = std::getenv("PARLINO_CHAOS_CONTROL");
        if (!path)
            return;
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        ::unlink(path);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listen, 4) != 0) {
            std::fprintf(stderr, "chaos probe: no control socket at %s\n", path);
            return;
        }
        auto* notifier = new QSocketNotifier(m_listen, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { serveOne(); });
    }

    // One command per connection: a line in, a line out. The main thread
    // blocks meanwhile, so the gap it causes is not counted.
    void serveOne()
    {
        noteGap();
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray command;
        char byte;
        while (!command.endsWith('\n')) {
            pollfd entry { fd, POLLIN, 0 };
            if (::poll(&entry, 1, 2000) != 1 || ::recv(fd, &byte, 1, 0) != 1)
                break;
            command.append(byte);
        }
        const QByteArray reply = answer(command.trimmed()) + '\n';
        for (qsizetype sent = 0; sent < reply.size();) {
            ssize_t n = ::send(fd, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                break;
            sent += std::max<ssize_t>(n, 0);
        }
        ::close(fd);
        m_clock.restart();
    }

    QByteArray answer(const QByteArray& command)
    {
        if (command == "stats") {
            QWidget* modal = QApplication::activeModalWidget();
            return "blocks=" + QByteArray::number(Form1->memRecv->blockCount()) + " pending="
                + QByteArray::number(Synchronizer::pending()) + " gap_ms=" + QByteArray::number(m_longestMs)
                + " port=" + QByteArray::number(Form1->TcpServer1->Listening() ? Form1->TcpServer1->boundPort() : 0)
                + " modal=" + (modal ? modal->metaObject()->className() : "none") + " colours="
                + Form1->memRecv->Color().name().toLatin1() + "/" + Form1->memRecv->FontColor().name().toLatin1();
        }
        if (command.startsWith("dump ")) {
            // What the transcript holds, as its text is copied: long lines
            // whole, a message not yet wholly in left out.
            QString text = Form1->memRecv->Text();
            QFile file(QString::fromLocal8Bit(command.mid(5)));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
                return "error";
            return "ok chars=" + QByteArray::number(text.size());
        }
        return "unknown";
    }

    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_longestMs = 0;
    int m_continuedSeen = 0;
    int m_listen = -1;
};

void installChaosProbe() { new ChaosProbe(QCoreApplication::instance()); }

}

Q_COREAPP_STARTUP_FUNCTION(installChaosProbe)
