#include "layoutpruner.h"
#include "windowtest.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

using namespace TestSupport;

namespace {

constexpr int Messages = 300;
constexpr int RowsPerMessage = 20;

int blocksWithLayouts(const QTextDocument* document)
{
    int count = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        count += TLayoutPruner::hasLayout(block);
    return count;
}

QString rowText(int number) { return QStringLiteral("row %1").arg(number, 16, 10, QLatin1Char('0')); }

}

// The transcript holds layouts only for the rows near its view, and a row
// that comes back into view is shown whole.
class TestLayouts : public QObject {
    Q_OBJECT

private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void rowsAwayFromTheView_data()
    {
        QTest::addColumn<int>("rowsPerMessage");
        QTest::addColumn<bool>("newWidth");
        QTest::addColumn<bool>("scrolledToTop");
        QTest::newRow("at the end") << RowsPerMessage << false << false;
        QTest::newRow("after a new width") << RowsPerMessage << true << false;
        QTest::newRow("scrolled to the top") << RowsPerMessage << false << true;
        // Its rows are hidden while it goes in.
        QTest::newRow("one message painted as it goes in") << Messages * RowsPerMessage << false << false;
    }
    void rowsAwayFromTheView()
    {
        QFETCH(int, rowsPerMessage);
        QFETCH(bool, newWidth);
        QFETCH(bool, scrolledToTop);
        TMemo* memo = Form1->memRecv;
        // Each message in and shown before the next: the view lays out every row.
        const int messages = Messages * RowsPerMessage / rowsPerMessage;
        for (int i = 0; i < messages; ++i) {
            QList<QByteArray> message { "localhost: " };
            for (int row = 1; row < rowsPerMessage; ++row)
                message.append(rowText(i * rowsPerMessage + row).toLatin1());
            memo->Lines()->Append(message, {});
            QVERIFY(waitUntil([memo] {
                memo->viewport()->repaint();
                return memo->Lines()->Queued() == 0;
            }));
            memo->viewport()->repaint();
        }
        if (newWidth)
            Form1->resize(Form1->width() + 40, Form1->height());
        QScrollBar* bar = memo->verticalScrollBar();
        if (scrolledToTop) {
            bar->setValue(0);
            memo->viewport()->repaint();
        }
        const int screen = std::max(1, bar->pageStep());
        // Two screenfuls are kept on either side, and the one shown.
        const int most = 6 * screen;
        QVERIFY2(waitUntil([&] { return blocksWithLayouts(memo->document()) <= most; }),
            qPrintable(QStringLiteral("%1 of %2 blocks hold a layout, %3 at most expected")
                           .arg(blocksWithLayouts(memo->document()))
                           .arg(memo->document()->blockCount())
                           .arg(most)));
        // Rows coming back into view are laid out again, at the view's width.
        bar->setValue(scrolledToTop ? bar->maximum() : 0);
        memo->viewport()->repaint();
        const QTextBlock shown = memo->cursorForPosition(QPoint(2, 2)).block();
        QVERIFY(shown.isValid());
        QCOMPARE(shown.layout()->lineCount(), 1);
        QCOMPARE(bar->maximum() + bar->pageStep(), memo->document()->lineCount());
        QCOMPARE(memo->document()->lineCount(), Messages * RowsPerMessage);
    }

    // While a message goes in its rows are hidden blocks at the end: a paint
    // lays out none of them, and shows the rows before them, and a selection
    // across those, as it shows them once the message is in.
    void aMessageGoingInHoldsNoLayouts()
    {
        TMemo* memo = Form1->memRecv;
        for (int i = 0; i < 200; ++i)
            memo->Lines()->Append({ "localhost: ", rowText(i).toLatin1() }, {});
        QVERIFY(waitUntil([memo] { return memo->Lines()->Queued() == 0; }));
        QTextCursor selection(memo->document());
        const QTextBlock last = memo->document()->lastBlock();
        selection.setPosition(last.previous().previous().previous().previous().position() + 3);
        selection.setPosition(last.previous().position() + 5, QTextCursor::KeepAnchor);
        memo->setTextCursor(selection);
        memo->viewport()->repaint();
        QList<QByteArray> storm { "localhost: " };
        for (int row = 0; row < 100000; ++row)
            storm.append(rowText(row).toLatin1());
        memo->Lines()->Append(storm, {});
        QScrollBar* bar = memo->verticalScrollBar();
        int paintedWhileHidden = 0;
        int mostLaidOut = 0;
        QImage whileHidden;
        int barWhileHidden = 0;
        QVERIFY(waitUntil(
            [&] {
                if (memo->hiddenFrom() >= 0) {
                    memo->viewport()->repaint();
                    ++paintedWhileHidden;
                    int laidOut = 0;
                    for (QTextBlock block = memo->document()->findBlock(memo->hiddenFrom()); block.isValid();
                         block = block.next())
                        laidOut += !block.isVisible() && TLayoutPruner::hasLayout(block);
                    mostLaidOut = std::max(mostLaidOut, laidOut);
                    if (whileHidden.isNull()) {
                        whileHidden = memo->viewport()->grab().toImage();
                        barWhileHidden = bar->value();
                    }
                }
                return memo->Lines()->Queued() == 0;
            },
            30000));
        QVERIFY(paintedWhileHidden > 0);
        // The block the message is going into may be laid out as it changes.
        QVERIFY2(mostLaidOut <= 1, qPrintable(QStringLiteral("%1 hidden rows held a layout").arg(mostLaidOut)));
        // The rows before it stand where they stood; the view had the message
        // at its end take the selection.
        memo->setTextCursor(selection);
        bar->setValue(barWhileHidden);
        memo->viewport()->repaint();
        const QImage shown = memo->viewport()->grab().toImage();
        // All but the bottom, where the message's first rows now show.
        const QRect upper(0, 0, shown.width(), shown.height() - 2 * memo->fontMetrics().height());
        QCOMPARE(whileHidden.copy(upper), shown.copy(upper));
    }

    // Reading the input field's rows, as a send does, lays out every block to
    // find its lines: those the view had not laid out keep no layout after,
    // or a large paste sent would keep one for every block.
    void rowsReadLeaveNoLayouts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wraps");
        QStringList typed;
        for (int i = 0; i < 3000; ++i)
            typed.append(rowText(i));
        QTest::newRow("typed lines") << typed.join(QLatin1Char('\n')) << false;
        QTest::newRow("a long run of words") << QString(typed.join(QLatin1Char(' '))) << true;
        QTest::newRow("one long word") << longWord(40000) << true;
    }
    void rowsReadLeaveNoLayouts()
    {
        QFETCH(QString, text);
        QFETCH(bool, wraps);
        TMemo* memo = Form1->memSend;
        memo->setFocus();
        paste(memo, text);
        QVERIFY(waitUntil([memo] { return !memo->pasting(); }, 30000));
        memo->viewport()->repaint();
        const int laidOutBefore = blocksWithLayouts(memo->document());
        const int rows = memo->Lines()->Count();
        QVERIFY(blocksWithLayouts(memo->document()) <= laidOutBefore);
        // The rows are the text as the field wraps it, every character once.
        QString joined;
        for (int i = 0; i < rows; ++i) {
            const QString row = memo->Lines()->row(i);
            QVERIFY(!row.contains(QLatin1Char('\n')));
            joined += row;
        }
        QCOMPARE(joined, QString(text).remove(QLatin1Char('\n')));
        QVERIFY(wraps ? rows > memo->document()->blockCount() : rows == text.count(QLatin1Char('\n')) + 1);
        // Read again once the text has changed: laid out anew for the read.
        memo->moveCursor(QTextCursor::End);
        memo->insertPlainText(QStringLiteral("\nmore"));
        memo->viewport()->repaint();
        const int laidOutAtTheEnd = blocksWithLayouts(memo->document());
        QCOMPARE(memo->Lines()->Count(), rows + 1);
        QCOMPARE(memo->Lines()->row(rows), QStringLiteral("more"));
        QVERIFY(blocksWithLayouts(memo->document()) <= laidOutAtTheEnd);
    }
};

PARLINO_WINDOW_TEST_MAIN(TestLayouts)
#include "tst_layouts.moc"
