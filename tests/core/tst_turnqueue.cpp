/*
 * Plays a script of pushes and pops through a TTurnQueue and compares the order in which the items
 * leave with the expected one. The queue is built over a TShares that the test itself charges at
 * each pop, so what has already left decides whose turn is next. What the script leaves behind is
 * drained at the end, so each row states the whole order.
 */
#include "turnqueue.h"

#include <QtTest>

class tst_TurnQueue : public QObject {
    Q_OBJECT
private slots:
    void sourcesTakeTurns_data();
    void sourcesTakeTurns();
};

void tst_TurnQueue::sourcesTakeTurns_data()
{
    // Each push is "source:item"; a "-" pops one first. Each item popped
    // counts one for its source, as a message shown counts in the transcript.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("popped");
    QTest::newRow("one source is a plain queue") << QStringList { "a:1", "a:2", "a:3" } << "1 2 3";
    QTest::newRow("a backlog lets a newcomer in after one")
        << QStringList { "flood:1", "flood:2", "flood:3", "friend:f" } << "1 f 2 3";
    QTest::newRow("a newcomer holding least goes before a backlog")
        << QStringList { "flood:1", "flood:2", "flood:3", "-", "friend:f" } << "1 f 2 3";
    // After the first pop a holds 1 and b nothing, so 3 goes before 2. Then both hold 1 and a's 2
    // goes before b's 4.
    QTest::newRow("a source holding more waits, though it came first")
        << QStringList { "a:1", "-", "a:2", "b:3", "b:4", "-", "-", "b:5" } << "1 3 2 4 5";
    QTest::newRow("three sources in turn") << QStringList { "a:1", "a:2", "b:3", "b:4", "c:5" } << "1 3 5 2 4";
    QTest::newRow("a source that ran dry joins at the end")
        << QStringList { "a:1", "b:2", "b:3", "-", "-", "a:4" } << "1 2 3 4";
}

void tst_TurnQueue::sourcesTakeTurns()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, popped);
    TShares<QByteArray> shares;
    TTurnQueue<QString> queue(shares);
    QStringList out;
    const auto pop = [&] {
        // Charged before the pop, while the front still belongs to the source that pays.
        shares.hold(queue.frontSource(), 1);
        out << queue.front();
        // Asked again, the front is the same item.
        QCOMPARE(queue.front(), out.last());
        queue.pop_front();
    };
    for (const QString& step : steps) {
        if (step == QLatin1String("-")) {
            pop();
            continue;
        }
        const QStringList parts = step.split(QLatin1Char(':'));
        queue.push(parts[0].toLatin1(), parts[1]);
    }
    // In the row with three pops among five items, two must be left here.
    QCOMPARE(int(queue.size()), int(popped.split(QLatin1Char(' ')).size()) - int(out.size()));
    while (!queue.empty())
        pop();
    QCOMPARE(out.join(QLatin1Char(' ')), popped);
}

QTEST_GUILESS_MAIN(tst_TurnQueue)
#include "tst_turnqueue.moc"
