/*
 * Checks the rule by which senders share something: who goes next, who gives way, and how much is
 * held in all. Each row's steps are played on a fresh TShares, and the three answers are read
 * once, after the last step. What a sender holds and whether it waits are set by separate steps,
 * so a row can have holders that do not wait and waiters that hold nothing.
 */
#include "shares.h"

#include <QByteArray>
#include <QtTest>

class tst_Shares : public QObject {
    Q_OBJECT
private slots:
    void oneRule_data();
    void oneRule();
};

void tst_Shares::oneRule_data()
{
    // Steps: "hold SENDER N", "wait SENDER SINCE", "stop SENDER", "remove SENDER",
    // "release" (what all hold is gone at once);
    // then the sender whose turn it is and the one that gives way ("-" for none).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("heaviest");
    QTest::addColumn<qint64>("total");

    QTest::newRow("nobody") << QStringList {} << "-"
                            << "-" << qint64(0);
    // friend goes first although flood has waited longer: the amount held, 10 against 900, counts
    // before the waiting time.
    QTest::newRow("the one holding least goes next")
        << QStringList { "hold flood 900", "hold friend 10", "wait flood 1", "wait friend 2" } << "friend"
        << "flood" << qint64(910);
    QTest::newRow("the longest waiting among equals") << QStringList { "wait b 7", "wait a 9", "wait c 8" } << "b"
                                                      << "-" << qint64(0);
    QTest::newRow("a sender with nothing waiting has no turn")
        << QStringList { "hold friend 1", "hold flood 5", "wait flood 1" } << "flood"
        << "flood" << qint64(6);
    // a drops from 5 to 1, below b's 3, so the turn passes to a and b becomes the heaviest.
    QTest::newRow("giving back changes the turn")
        << QStringList { "hold a 5", "hold b 3", "wait a 1", "wait b 2", "hold a -4" } << "a"
        << "b" << qint64(4);
    // 2 less 9 stops at 0 rather than -7, and a sender holding 0 is not named as heaviest.
    QTest::newRow("never below nothing") << QStringList { "hold a 2", "hold a -9", "wait a 1" } << "a"
                                         << "-" << qint64(0);
    QTest::newRow("the newest holder gives way among equals")
        << QStringList { "hold friend 4", "hold stranger 4" } << "-"
        << "stranger" << qint64(8);
    // Dropping to 0 loses a its old place; its second 4 counts as newer than b's.
    QTest::newRow("holding again later is newer")
        << QStringList { "hold a 4", "hold b 4", "hold a -4", "hold a 4" } << "-"
        << "a" << qint64(8);
    QTest::newRow("stopped waiting") << QStringList { "wait a 1", "wait b 2", "stop a" } << "b"
                                     << "-" << qint64(0);
    QTest::newRow("waiting again keeps the new oldest") << QStringList { "wait a 1", "wait b 2", "wait a 3" } << "b"
                                                        << "-" << qint64(0);
    // Order goes by the SINCE number, not by the steps: b's 1 is before a's 2 although a's wait is
    // played first.
    QTest::newRow("released, the waiting still wait in the order they came")
        << QStringList { "hold a 9", "wait a 2", "hold b 1", "wait b 1", "hold c 5", "release" } << "b"
        << "-" << qint64(0);
    // Both a's 9 and its wait go, leaving b next and heaviest at once.
    QTest::newRow("removed") << QStringList { "hold a 9", "wait a 1", "hold b 1", "wait b 2", "remove a" } << "b"
                             << "b" << qint64(1);
}

void tst_Shares::oneRule()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, next);
    QFETCH(QString, heaviest);
    QFETCH(qint64, total);
    TShares<QByteArray> shares;
    for (const QString& step : steps) {
        // Handled before the split because it names no sender, and word.at(1) needs one.
        if (step == QLatin1String("release")) {
            shares.releaseAll();
            continue;
        }
        const QStringList word = step.split(QLatin1Char(' '));
        const QByteArray sender = word.at(1).toLatin1();
        // The amount is read as signed, since a negative hold gives back.
        if (word[0] == QLatin1String("hold"))
            shares.hold(sender, word.at(2).toLongLong());
        else if (word[0] == QLatin1String("wait"))
            shares.wait(sender, word.at(2).toULongLong());
        else if (word[0] == QLatin1String("stop"))
            shares.stopWaiting(sender);
        else
            shares.remove(sender);
    }
    const auto name = [](const std::optional<QByteArray>& sender) {
        return sender ? QString::fromLatin1(*sender) : QStringLiteral("-");
    };
    QCOMPARE(name(shares.next()), next);
    QCOMPARE(name(shares.heaviest()), heaviest);
    QCOMPARE(shares.total(), total);
}

QTEST_GUILESS_MAIN(tst_Shares)
#include "tst_shares.moc"
