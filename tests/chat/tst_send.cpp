#include "codepage.h"
#include "windowtest.h"

using namespace TestSupport;

namespace {

void aimAt(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
{
    Form1->edtRemoteHost->setText(host);
    Form1->edtRemotePort->setText(QString::number(port));
}

quint16 refusedPort() { return freePort(); }

}

class tst_Send : public QObject {
    Q_OBJECT
private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void wideLineGoesAsItsRows();
    void pastedWordGoesAsItsRows();
    void failureKeepsTheText_data();
    void failureKeepsTheText();
    void unansweredConnectGivesUp();
    void peerThatNeverReadsAPaste();
    void badPortTextThenMended();
    void sendingToOwnPort();
};

void tst_Send::bytesOnTheWire_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("worked example") << QStringLiteral("Привет\nok") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\r\nok\r\n");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("one row and a break") << QStringLiteral("a\n") << QByteArray("a\r\n");
    QTest::newRow("one row and two breaks") << QStringLiteral("a\n\n") << QByteArray("a\r\n\r\n");
    QTest::newRow("blank row inside") << QStringLiteral("a\n\nc") << QByteArray("a\r\n \r\nc\r\n");
    QTest::newRow("blank rows inside and after")
        << QStringLiteral("\na\n\n\nc\n\n") << QByteArray(" \r\na\r\n \r\n \r\nc\r\n\r\n");
    QTest::newRow("character 1251 lacks") << QStringLiteral("a中b") << QByteArray("a?b\r\n");
    QTest::newRow("space-only row") << QStringLiteral("a\n \nb") << QByteArray("a\r\n \r\nb\r\n");
}

void tst_Send::bytesOnTheWire()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, wire);
    BoxCatcher boxes;
    RawListener peer;
    aimAt(peer.port());
    Form1->memSend->setPlainText(typed);
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QCOMPARE(peer.messages().first(), wire);
    QCOMPARE(Form1->memSend->toPlainText(), QString());
    QCOMPARE(Form1->memRecv->toPlainText(), QString());
    QVERIFY(boxes.texts.isEmpty());
}

void tst_Send::wideLineGoesAsItsRows()
{
    RawListener peer;
    aimAt(peer.port());
    QString typed;
    for (int i = 0; typed.size() < 400; ++i)
        typed += QStringLiteral("слово%1 ").arg(i);
    typed += QString(300, 'x'); // a word wider than the field breaks where it must
    Form1->memSend->setPlainText(typed);
    const int rowCount = Form1->memSend->Lines()->Count();
    QVERIFY(rowCount > 3);
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QByteArray wire = peer.messages().first();
    QVERIFY(wire.endsWith("\r\n"));
    wire.chop(2);
    const QList<QByteArray> rows = wire.split('\r');
    QCOMPARE(rows.size(), rowCount);
    QByteArray joined;
    const QFontMetrics metrics(Form1->memSend->font());
    for (QByteArray row : rows) {
        if (row.startsWith('\n'))
            row.remove(0, 1);
        QVERIFY(!row.isEmpty());
        QVERIFY(metrics.horizontalAdvance(CodePage::fromAnsi(row).trimmed()) <= Form1->memSend->viewport()->width());
        joined += row;
    }
    QCOMPARE(CodePage::fromAnsi(joined), typed);
}

void tst_Send::pastedWordGoesAsItsRows()
{
    RawListener peer;
    aimAt(peer.port());
    const QString word = longWord(300000);
    paste(Form1->memSend, word);
    TMemoLines* rows = Form1->memSend->Lines();
    const int rowCount = rows->Count();
    QVERIFY(rowCount > 300000 / TMemo::LongWordChunk);
    const QFontMetrics metrics(Form1->memSend->font());
    QStringList shown;
    for (int i = 0; i < rowCount; ++i) {
        shown.append(rows->row(i));
        QVERIFY2(
            metrics.horizontalAdvance(shown.last()) <= Form1->memSend->viewport()->width(), qPrintable(shown.last()));
    }
    QCOMPARE(shown.join(QString()), word);
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QByteArray wire = peer.messages().first();
    QVERIFY(wire.endsWith("\r\n"));
    wire.chop(2);
    const QList<QByteArray> lines = wire.split('\r');
    QCOMPARE(lines.size(), rowCount);
    QByteArray joinedWire;
    for (int i = 0; i < rowCount; ++i) {
        const QByteArray line = i == 0 ? lines.at(i) : lines.at(i).mid(1);
        QCOMPARE(line, CodePage::toAnsi(shown.at(i)));
        joinedWire += line;
    }
    QCOMPARE(joinedWire, CodePage::toAnsi(word));
    QCOMPARE(Form1->memSend->Text(), QString());
}

void tst_Send::failureKeepsTheText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refused");
    QTest::newRow("refused port") << "127.0.0.1" << true;
    QTest::newRow("empty host") << "" << false;
    QTest::newRow("255.255.255.255") << "255.255.255.255" << false;
    QTest::newRow("name starting with a digit") << "1localhost" << false;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << false;
}

void tst_Send::failureKeepsTheText()
{
    QFETCH(QString, host);
    QFETCH(bool, refused);
    BoxCatcher boxes;
    RawListener peer;
    aimAt(refused ? refusedPort() : peer.port(), host);
    Form1->memSend->setPlainText("keep me");
    Form1->btnSend->click();
    spin(100);
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("keep me"));
    QCOMPARE(peer.count(), 0);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(!Form1->TcpClient1->Active());
}

void tst_Send::unansweredConnectGivesUp()
{
    FullBacklog listener;
    aimAt(listener.port());
    Form1->memSend->setPlainText("keep me");
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < 6500, qPrintable(QString::number(elapsed)));
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("keep me"));
}

void tst_Send::peerThatNeverReadsAPaste()
{
    RawListener peer(false);
    aimAt(peer.port());
    QString paste;
    const QString row = QString(99, 'p') + QLatin1Char('\n');
    paste.reserve(10 * 1024 * 1024);
    while (paste.size() < 10 * 1024 * 1024)
        paste += row;
    Form1->memSend->setPlainText(paste);
    QElapsedTimer clock;
    clock.start();
    Form1->btnSend->click();
    const qint64 elapsed = clock.elapsed();
    qInfo("a 10 MB paste to a peer that never reads held the window %lld ms", elapsed);
    QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
    QCOMPARE(Form1->memSend->toPlainText().size(), paste.size());
}

void tst_Send::badPortTextThenMended()
{
    BoxCatcher boxes;
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText("566 ");
    Form1->memSend->setPlainText("hello");
    Form1->btnSend->click();
    QCOMPARE(boxes.texts, QStringList { "'566 ' is not a valid integer value." });
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("hello"));
    QVERIFY(!Form1->TcpClient1->Active());
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QCOMPARE(peer.messages().first(), QByteArray("hello\r\n"));
    QCOMPARE(Form1->memSend->toPlainText(), QString());
}

void tst_Send::sendingToOwnPort()
{
    const quint16 port = listenOnFreePort();
    aimAt(port);
    Form1->memSend->setPlainText("to myself\ntwo");
    Form1->btnSend->click();
    QCOMPARE(Form1->memSend->toPlainText(), QString());
    QVERIFY(waitUntil([] { return transcript().size() == 3; }));
    QCOMPARE(transcript(), (QStringList { "localhost: ", "to myself", "two" }));
}

PARLINO_WINDOW_TEST_MAIN(tst_Send)
#include "tst_send.moc"
