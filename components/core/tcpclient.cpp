#include "tcpclient.h"

#include "addresses.h"
#include "hostlookup.h"
#include "logging.h"
#include "outgoing.h"
#include "socketio.h"
#include "streamsocket.h"

#include <algorithm>

using SocketIo::closeDescriptor;
using SocketIo::setNonBlocking;
using StreamSocket::connectErrorText;
using StreamSocket::errorText;

TTcpClient::~TTcpClient() { Disconnect(); }

void TTcpClient::noteWait()
{
    if (m_busyNoted || !m_busyNotice || Clock::now() - m_started < std::chrono::milliseconds(BusyAfterMs))
        return;
    m_busyNoted = true;
    m_busyNotice();
}

bool TTcpClient::notSent(const QString& why)
{
    qCInfo(lcNet).noquote() << QStringLiteral("message not sent to %1:%2: %3")
                                   .arg(QString::fromLatin1(RemoteHost), QString::fromLatin1(RemotePort), why);
    return false;
}

bool TTcpClient::failSend(const QString& why)
{
    if (!m_broken) {
        m_broken = true;
        m_brokenWhy = why;
    }
    return false;
}

bool TTcpClient::Connect()
{
    if (m_connected)
        return true;
    m_started = Clock::now();
    m_busyNoted = false;
    m_written = m_attempted = 0;
    m_brokenWhy.clear();
    if (m_descriptor < 0) {
        m_descriptor = StreamSocket::open();
        if (m_descriptor < 0)
            return notSent(QStringLiteral("no socket: %1").arg(errorText(StreamSocket::lastError())));
    }
    // A silent name server and its search domains would hold the window for
    // tens of seconds; the name gets what a connection attempt gets.
    const THostLookup host
        = THostLookup::of(RemoteHost, std::chrono::milliseconds(ConnectTimeoutMs), [this] { noteWait(); });
    const quint16 port = PortNumberOf(RemotePort);
    switch (host.outcome) {
    case THostLookup::Found:
        break;
    case THostLookup::NotAnAddress:
        return notSent(QStringLiteral("not an address"));
    case THostLookup::NameNotFound:
        return notSent(QStringLiteral("name not found"));
    case THostLookup::OutOfTime:
        return notSent(QStringLiteral("name lookup out of time (%1 s)").arg(ConnectTimeoutMs / 1000));
    case THostLookup::TooManyUnderWay:
        return notSent(QStringLiteral("name lookup out of time (earlier lookups still wait for the name server)"));
    case THostLookup::NoThread:
        return notSent(QStringLiteral("no thread for the name lookup"));
    }
    quint32 address = 0;
    if (!StreamSocket::peerAddress(host.address, &address))
        return notSent(QStringLiteral("not an address"));
    // The platform gives up after about two minutes; a frozen window for that
    // long is worse than a failed send, so the attempt has a limit of its own.
    if (!setNonBlocking(m_descriptor, true))
        return notSent(errorText(StreamSocket::lastError()));
    int error = 0;
    const StreamSocket::Started started = StreamSocket::startConnect(m_descriptor, address, port, &error);
    if (started == StreamSocket::Started::Failed)
        return notSent(connectErrorText(error));
    if (started == StreamSocket::Started::Underway) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return notSent(QStringLiteral("no answer within %1 s").arg(ConnectTimeoutMs / 1000));
            const int ready
                = StreamSocket::waitWritable(m_descriptor, int(std::min<long long>(left, THostLookup::TickMs)), &error);
            if (ready > 0)
                break;
            if (ready < 0)
                return notSent(errorText(error));
            noteWait();
        }
        if (const int failure = StreamSocket::pendingError(m_descriptor))
            return notSent(connectErrorText(failure));
    }
    m_connected = true;
    m_broken = false;
    m_ackedAtConnect = std::max<qint64>(0, Outgoing::acknowledgementsOf(m_descriptor).bytes);
    return true;
}

qint64 TTcpClient::acknowledged() const { return acknowledged(Outgoing::acknowledgementsOf(m_descriptor)); }

qint64 TTcpClient::acknowledged(const Outgoing::Acknowledgements& state) const
{
    if (state.bytes >= 0)
        return std::min(m_written, state.bytes - m_ackedAtConnect);
    const int queued = Outgoing::queuedBytes(m_descriptor);
    return queued < 0 ? -1 : std::max<qint64>(0, m_written - queued);
}

// Waits until the full socket may take more, or until data has left its send
// queue, which counts as progress and moves lastProgress on; false once
// WriteStallTimeoutMs have passed since lastProgress. Linux reports a full
// socket writable only once about a third of its buffer has drained: with a
// buffer of megabytes, a slow reader takes longer than the limit for that,
// so the queue itself is watched.
bool TTcpClient::waitForProgress(Clock::time_point& lastProgress)
{
    const int queuedAtStart = Outgoing::queuedBytes(m_descriptor);
    const auto deadline = lastProgress + std::chrono::milliseconds(WriteStallTimeoutMs);
    for (;;) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        int error = 0;
        const int ready
            = StreamSocket::waitWritable(m_descriptor, int(std::min<long long>(left, ProgressCheckMs)), &error);
        if (ready > 0)
            return true; // writable, or a failure that the next send reports
        if (ready < 0)
            return false;
        noteWait();
        const int queued = Outgoing::queuedBytes(m_descriptor);
        if (queuedAtStart >= 0 && queued >= 0 && queued < queuedAtStart) {
            lastProgress = Clock::now();
            return true;
        }
    }
}

qint64 TTcpClient::SendLine(const QByteArray& text, const QByteArray& separator)
{
    const QByteArray data = text + separator;
    m_attempted += data.size();
    if (!m_connected || m_broken)
        return -1;
    qsizetype written = 0;
    // The write gives up once no byte has been taken or has left the send
    // queue for WriteStallTimeoutMs.
    Clock::time_point lastProgress = Clock::now();
    while (written < data.size()) {
        int error = 0;
        const qint64 sent
            = StreamSocket::sendSome(m_descriptor, data.constData() + written, data.size() - written, &error);
        if (sent > 0) {
            written += sent;
            m_written += sent;
            lastProgress = Clock::now();
            continue;
        }
        // A peer that stopped reading or went away: later lines fail at once.
        if (sent == 0) {
            if (waitForProgress(lastProgress))
                continue;
            failSend({});
        } else {
            failSend(errorText(error));
        }
        return -1;
    }
    return written;
}

bool TTcpClient::waitForDelivery()
{
    if (!m_connected)
        return false;
    if (!m_broken) {
        // The end of the stream goes at once: the peer acknowledges it without
        // delay, and with it the last of the data.
        StreamSocket::shutdownSend(m_descriptor);
        Clock::time_point lastProgress = Clock::now();
        qint64 acked = acknowledged();
        bool watching = true;
        int slice = 1;
        for (;;) {
            const Outgoing::Acknowledgements state = Outgoing::acknowledgementsOf(m_descriptor);
            const qint64 now = acknowledged(state);
            if (now >= m_written)
                return true;
            if (now > acked) {
                acked = now;
                lastProgress = Clock::now();
                slice = 1;
            }
            if (state.closed) {
                const int error = StreamSocket::pendingError(m_descriptor);
                failSend(error ? errorText(error) : QStringLiteral("closed by the peer"));
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                lastProgress + std::chrono::milliseconds(WriteStallTimeoutMs) - Clock::now())
                                  .count();
            if (left <= 0) {
                failSend({});
                break;
            }
            // Acknowledgements wake no one: the queue is looked at in growing
            // steps, and at once when the peer closes or resets the connection.
            if (StreamSocket::waitForPeer(m_descriptor, watching, int(std::min<long long>(left, slice))))
                watching = false;
            slice = std::min(slice * 2, ProgressCheckMs);
            noteWait();
        }
    }
    const qint64 acked = std::max<qint64>(0, acknowledged());
    const QString why = m_brokenWhy.isEmpty()
        ? QStringLiteral("stalled after %1 of %2 bytes").arg(acked).arg(m_attempted)
        : QStringLiteral("%1 after %2 of %3 bytes").arg(m_brokenWhy).arg(acked).arg(m_attempted);
    notSent(why);
    return false;
}

void TTcpClient::Disconnect()
{
    if (m_descriptor < 0)
        return;
    if (m_connected && m_broken) {
        // Abort rather than leave a stalled peer to drain a half-sent message later.
        StreamSocket::resetOnClose(m_descriptor);
    } else if (m_connected) {
        StreamSocket::shutdownBoth(m_descriptor);
    }
    closeDescriptor(m_descriptor);
    m_descriptor = -1;
    m_connected = false;
    m_broken = false;
}
