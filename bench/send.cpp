/*
 * Times a send of about 1 MiB through the window's button against plain socket writes of the same
 * rows, then measures on a second listener how long the button's wait for delivery outlasts the
 * end of the stream. The field must be filled before every click, because a delivered send empties
 * it.
 */
#include "benchsupport.h"
#include "phases.h"

using namespace Bench;

void Bench::sendRatio()
{
    QString text;
    for (int i = 0; text.size() < 1024 * 1024; ++i)
        text += QStringLiteral("row %1 of a pasted text, long enough to look like a line of prose\n").arg(i);
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    QList<QByteArray> rows;
    // Read through the same Get() and ended with the same "\r\n" as in btnSendClick, so that both
    // senders write alike.
    for (int i = 0; i < Form1->memSend->Lines()->Count(); ++i)
        rows.append(Form1->memSend->Lines()->Get(i) + "\r\n");
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    auto begin = Clock::now();
    // The click returns only after connecting, sending and waiting for delivery, so all three are
    // in the time; the raw sender below closes without such a wait.
    Form1->btnSend->click();
    const double parlino = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    begin = Clock::now();
    int fd = connectTo(peer.port());
    for (const QByteArray& row : rows)
        writeAll(fd, row);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    const double raw = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    waitUntil([&] { return peer.count() == 2; }, 10000);
    std::fprintf(stderr, "send 1 MiB: btnSendClick %.1f ms, raw sender %.1f ms, %lld rows\n", parlino, raw,
        (long long)rows.size());
    figure("send_ratio_1mib", parlino / raw, "ratio");
    sendAckWait(text);
}

// From the end of the stream reaching a peer that reads at once to the field
// being emptied: what waiting for the peer's acknowledgement costs.
void Bench::sendAckWait(const QString& text)
{
    const int listener = listenOn(0);
    std::atomic<qint64> endNs { 0 };
    // Reads on its own thread because the click blocks this one. The poll gives up after 10
    // seconds, so the join below still returns if nobody connects; endNs then stays 0.
    std::thread reader([&] {
        pollfd entry { listener, POLLIN, 0 };
        if (::poll(&entry, 1, 10000) <= 0)
            return;
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[65536];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) { }
        endNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        ::close(fd);
    });
    Form1->edtRemotePort->setText(QString::number(portOf(listener)));
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    Form1->btnSend->click();
    const qint64 emptiedNs
        = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    const bool emptied = Form1->memSend->toPlainText().isEmpty();
    reader.join();
    ::close(listener);
    if (!emptied || endNs == 0) {
        std::fprintf(stderr, "send 1 MiB: the field was not emptied\n");
        return;
    }
    // Nanoseconds to milliseconds: 3,500,000 become 3.5. The reader may take its time stamp after
    // the click has returned, hence the floor of 0.
    figure("send_ack_wait_ms", std::max<double>(0, double(emptiedNs - endNs) / 1e6), "ms");
}
