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
    for (int i = 0; i < Form1->memSend->Lines()->Count(); ++i)
        rows.append(Form1->memSend->Lines()->Get(i) + "\r\n");
    Form1->memSend->setPlainText(text);
    QCoreApplication::processEvents();
    auto begin = Clock::now();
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
}
