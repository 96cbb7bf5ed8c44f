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
        // Its rows are hidden while it goes in, and each paint lays them out.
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
};

PARLINO_WINDOW_TEST_MAIN(TestLayouts)
#include "tst_layouts.moc"
