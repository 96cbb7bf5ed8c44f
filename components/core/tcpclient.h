#pragma once

#include "outgoing.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

// The outgoing side: one connection per Connect/Disconnect. A message is
// delivered once the peer's system has acknowledged every byte of it.
class TTcpClient {
public:
    // The connection attempt's limit, and the name lookup's before it.
    static constexpr int ConnectTimeoutMs = 5000;
    // A write, or the wait for the peer's acknowledgement, gives up once the
    // peer has taken none of the data for this long: no byte has left the
    // send queue, which is looked at every ProgressCheckMs (where the
    // platform cannot tell, no report of the socket being writable came).
    static constexpr int WriteStallTimeoutMs = 5000;
    static constexpr int ProgressCheckMs = 100;
    // A send that has lasted this long tells its busy notice, once.
    static constexpr int BusyAfterMs = 200;

    TTcpClient() = default;
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    QByteArray RemoteHost;
    QByteArray RemotePort;

    bool Active() const { return m_descriptor >= 0; }
    bool Connected() const { return m_connected; }

    // True when connected. Only EConvertError from the port text leaves it,
    // and then the socket already created stays until Disconnect.
    bool Connect();
    // Writes text and separator whole; the byte count, or -1.
    qint64 SendLine(const QByteArray& text, const QByteArray& separator = "\r\n");
    // Ends the stream and waits until the peer has acknowledged every byte
    // written, as long as it keeps taking them; true when it has. Why a send
    // did not go through is logged here or by Connect, once.
    bool waitForDelivery();
    void Disconnect();

    // Called on the calling thread from within a wait, once a send has lasted
    // BusyAfterMs, so that the user is shown that the window waits.
    void setBusyNotice(std::function<void()> notice) { m_busyNotice = std::move(notice); }

private:
    using Clock = std::chrono::steady_clock;
    // Logs why the message did not go through; false.
    bool notSent(const QString& why);
    // The stream is broken: why, or empty text for a peer that stopped taking data.
    bool failSend(const QString& why);
    void noteWait();
    bool waitForProgress(Clock::time_point& lastProgress);
    // Of the bytes written, those the peer has acknowledged; -1 where unknown.
    qint64 acknowledged() const;
    qint64 acknowledged(const Outgoing::Acknowledgements& state) const;

    int m_descriptor = -1;
    bool m_connected = false;
    bool m_broken = false;
    QString m_brokenWhy;
    qint64 m_written = 0;
    qint64 m_attempted = 0;
    qint64 m_ackedAtConnect = 0;
    Clock::time_point m_started;
    bool m_busyNoted = false;
    std::function<void()> m_busyNotice;
};
