#include "benchsupport.h"
#include "phases.h"

#include "layoutpruner.h"

#include <QScrollBar>

using namespace Bench;

namespace {

// Rows a message holds, its header among them.
constexpr int RowsPerMessage = 20;

// A message of rows of 20 characters after its header, numbered from first.
QList<QByteArray> rowsMessage(int first)
{
    QList<QByteArray> message { "localhost: " };
    for (int row = 1; row < RowsPerMessage; ++row)
        message.append("row " + QByteArray::number(first + row).rightJustified(16, '0'));
    return message;
}

QString plainMessage(int first) { return QString::fromLatin1(rowsMessage(first).join('\n')); }

int rowCount()
{
    const int rows = qEnvironmentVariableIntValue("PARLINO_BENCH_ROWS");
    return rows > 0 ? rows : 1000000;
}

// What a plain view holds for the text, in KiB. Given it in one edit, with
// its width settled, it lays out only the rows it shows; given it message by
// message as they arrive, it keeps a layout for every row it ever showed.
qint64 plainHolds(int messages, bool byMessage)
{
    const qint64 before = settledRssKiB();
    auto view = plainLikeTranscript();
    // A scroll bar that comes would change the width: every row laid out anew.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QCoreApplication::processEvents();
    QTextCursor cursor(view->document());
    if (!byMessage)
        cursor.beginEditBlock();
    for (int i = 0; i < messages; ++i) {
        if (byMessage) {
            view->appendPlainText(plainMessage(i * RowsPerMessage));
            QCoreApplication::processEvents();
            continue;
        }
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(plainMessage(i * RowsPerMessage));
    }
    if (!byMessage)
        cursor.endEditBlock();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->viewport()->repaint();
    const qint64 held = settledRssKiB() - before;
    view.reset();
    settledRssKiB();
    return held;
}

}

// RSS per row of 1,000,000 rows of 20 characters received, a message of 20
// rows at a time, each in and shown before the next comes; against a plain
// text view that holds the same text and lays out only the rows it shows.
// PARLINO_BENCH_ROWS sets another count.
void Bench::rowsRss()
{
    const int messages = rowCount() / RowsPerMessage;
    const double rows = double(messages) * RowsPerMessage;
    const qint64 plain = plainHolds(messages, false);
    const qint64 plainByMessage = plainHolds(messages, true);
    TMemo* memo = Form1->memRecv;
    const qint64 before = settledRssKiB();
    for (int i = 0; i < messages; ++i) {
        memo->Lines()->Append(rowsMessage(i * RowsPerMessage), {});
        while (memo->Lines()->Queued() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
    }
    memo->viewport()->repaint();
    const qint64 parlino = settledRssKiB() - before;
    int laidOut = 0;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        laidOut += TLayoutPruner::hasLayout(block);
    std::fprintf(stderr,
        "rows: %d blocks held in %.1f MiB, %.0f B a row, %d of them with a layout; a plain view %.1f MiB, %.0f B "
        "a row (%.0f B a row given the messages one by one)\n",
        memo->document()->blockCount(), parlino / 1024.0, parlino * 1024.0 / rows, laidOut, plain / 1024.0,
        plain * 1024.0 / rows, plainByMessage * 1024.0 / rows);
    figure("rows_rss_ratio", double(parlino) / double(std::max<qint64>(plain, 1)), "ratio");
}
