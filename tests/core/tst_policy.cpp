// The listener's decisions on a clock of the test's own, without a socket:
// what is watched and parked, what is idle, what makes room at the limit,
// what is cut past the read cap, and which message goes to a worker next.
#include "connectionpolicy.h"
#include "shares.h"

#include <QtTest>

// Each row is a small script and decides() interprets it, so a new case needs only a row. A new
// kind of step also needs a branch there, since an unknown word fails the row.
class tst_Policy : public QObject {
    Q_OBJECT
private slots:
    void decides_data();
    void decides();
};

// Two steps are not in the list below: "limit" checks that the policy counts itself full, and
// "idlelimit 0" turns the idle limit off. Each check sees the state that all earlier steps of its
// row have left.
void tst_Policy::decides_data()
{
    // Steps, in order. The clock: "at MS". The connections (named by one
    // word, with their sender's address): "accept NAME HOST", "accept NAME
    // HOST behind", "read NAME SIZE", "touch NAME", "remove NAME", "pause",
    // "resume", "readable NAME" (its bytes wait), "rewatch NAME" (read, and
    // watched again). The workers' queue: "ready HOST ITEM", "serving HOST N".
    // Checks: "idle NAME|-", "until MS", "evict NAMES|-", "parked NAME",
    // "watched NAME", "unpark NAMES|-", "freed NAMES|-" (what the last remove
    // let in), "cut NAME|-", "next ITEM", "nextread NAME|-" (the connection
    // read next), "waitedfor NAME" / "notwaitedfor NAME" (whether its bytes
    // are waited for).
    // The door: "crowding HOSTS|-", "crowdingbehind HOSTS|-" (who gives way
    // there, caught up or behind).
    // Settings: idle limit 1000 ms, read cap 100 bytes, 3 connections ("connectionlimit N"),
    // 2 watched per address while behind, evict quiet for 500 ms, 2 at a time.
    QTest::addColumn<QStringList>("steps");

    // The limit is inclusive: 999 ms after the accept 1 ms is left, and at 1000 the connection is
    // idle.
    QTest::newRow("idle at the limit, not before")
        << QStringList { "at 0", "accept a s", "at 999", "idle -", "until 1", "at 1000", "idle a" };
    QTest::newRow("a byte starts the silence again") << QStringList { "at 0", "accept a s", "at 600", "read a 5",
        "at 1000", "idle -", "until 600", "at 1600", "idle a" };
    // At 1150 b has been silent for 1050 ms and a, read at 200, for 950, so b goes although a was
    // accepted first. With b removed, a has 50 ms left.
    QTest::newRow("the quietest first, whoever accepted it")
        << QStringList { "at 0", "accept a s", "at 100", "accept b f", "at 200", "read a 1", "at 1150", "idle b",
               "remove b", "idle -", "until 50", "at 1200", "idle a" };
    // -1 is the answer when there is no deadline; the row with the pause expects it too.
    QTest::newRow("no limit, no wake") << QStringList { "idlelimit 0", "at 0", "accept a s", "at 99999", "idle -",
        "until -1" };
    // a has used 500 of its 1000 ms when the pause begins. The 8500 ms of the pause do not count,
    // so after the resume at 9000 it has 500 left and is idle at 9500.
    QTest::newRow("the reader's pause is no peer's silence") << QStringList { "at 0", "accept a s", "at 500", "pause",
        "at 9000", "idle -", "until -1", "resume", "at 9499", "idle -", "at 9500", "idle a" };
    QTest::newRow("bytes waiting unread are no silence")
        << QStringList { "at 0", "accept a s", "at 1000", "idle a", "touch a", "idle -", "at 2000", "idle a" };
    // At 515 a has been quiet for 515 ms and b for 505, but c for 495, short of the 500 needed.
    // Reading a takes it off the list while b is named again: asking who can be evicted removes
    // nobody.
    QTest::newRow("at the limit the quietest make room, a batch at a time")
        << QStringList { "at 0", "accept a s", "at 10", "accept b s", "at 20", "accept c f", "limit", "at 400",
               "evict -", "at 515", "evict a b", "read a 3", "evict b" };
    // The last check shows that c's silence starts at 900, when a's removal let it in. Counted
    // from its accept at 0 it would be named beside b, as a batch has room for two.
    QTest::newRow("parked ones are not quiet: they were never read")
        << QStringList { "at 0", "accept a s behind", "accept b s behind", "accept c s behind", "parked c", "at 900",
               "evict a b", "remove a", "freed c", "watched c", "evict b" };
    QTest::newRow("behind, each address's share is watched, the rest wait")
        << QStringList { "at 0", "accept a s behind", "accept b s behind", "accept c s behind", "accept f f behind",
               "parked c", "watched f", "remove a", "freed c", "watched c" };
    // d is accepted caught up, yet it is parked because c of the same address already is;
    // otherwise it would overtake c. Each removal then lets one in, c before d.
    QTest::newRow("later ones wait behind those parked") << QStringList { "accept a s behind", "accept b s behind",
        "accept c s behind", "accept d s", "parked d", "remove a", "freed c", "parked d", "remove b", "freed d" };
    // Caught-up accepts are not held to the share of 2, so s has three watched. t has two, so h is
    // let in first although d was parked earlier; then both have three and d follows.
    QTest::newRow("caught up, the address with fewest watched goes first")
        << QStringList { "accept a s", "accept b s", "accept c s", "accept d s behind", "accept e t", "accept g t",
               "accept h t behind", "parked d", "parked h", "unpark h", "unpark d", "unpark -" };
    // f and a make 75 bytes and b brings it to 106. s is reading 61 against f's 45, so s loses b,
    // the larger of its two, although f's message is the largest of all.
    QTest::newRow("past the read cap the sender reading most gives way, not the largest message")
        << QStringList { "accept a s", "accept b s", "accept f f", "read f 45", "read a 30", "cut -", "read b 31",
               "cut b", "remove b", "cut -" };
    // SIZE is what the connection has read so far, not an addition: 5 and then 99 count as 99,
    // within the cap, and 101 is past it. If a's 90 were still counted, b would be cut at 99
    // already.
    QTest::newRow("a message handed on gives its bytes back") << QStringList { "accept a s", "read a 90", "accept b f",
        "read b 5", "cut -", "remove a", "read b 99", "cut -", "read b 101", "cut b" };
    QTest::newRow("read next: the address holding fewest connections, not the first ready")
        << QStringList { "accept a s", "accept b s", "accept c s", "accept f f", "readable a", "readable b",
               "readable c", "readable f", "nextread f", "nextread a", "nextread b", "nextread c", "nextread -" };
    // s holds three, c included, and f two, so f goes first. By watched connections alone it would
    // be two each, and a, ready before f's, would win.
    QTest::newRow("read next: connections parked count as held")
        << QStringList { "accept a s behind", "accept b s behind", "accept c s behind", "accept f f", "accept g f",
               "parked c", "readable a", "readable f", "readable g", "nextread f", "nextread g", "nextread a" };
    QTest::newRow("read next: the one ready longest among equals") << QStringList { "accept a s", "accept b t",
        "accept c u", "readable b", "readable c", "readable a", "nextread b", "nextread c", "nextread a" };
    // Each address holds two, so waiting time decides. Once b is read, s waits only since a's
    // second "readable", which came after those of c and d, so both of t's go before a returns.
    QTest::newRow("read next: one read in turns goes to the back of its address's line") << QStringList { "accept a s",
        "accept b s", "accept c t", "accept d t", "readable a", "readable b", "readable c", "readable d", "nextread a",
        "readable a", "nextread b", "nextread c", "nextread d", "nextread a", "nextread -" };
    // e is parked because c and d fill u's share, so its "readable" does not put it in line.
    QTest::newRow("read next: once each, and not once handed on or parked")
        << QStringList { "accept a s", "accept b t", "accept c u behind", "accept d u behind", "accept e u behind",
               "readable a", "readable a", "readable b", "readable e", "remove b", "nextread a", "nextread -" };
    // Being handed out by nextToRead() does not make a connection watched again; watchAgain()
    // does. A removed one counts as not watched.
    QTest::newRow("read next: being read, nothing waits for its bytes until it is watched again")
        << QStringList { "accept a s", "waitedfor a", "readable a", "notwaitedfor a", "nextread a", "notwaitedfor a",
               "rewatch a", "waitedfor a", "remove a", "notwaitedfor a" };
    QTest::newRow("the door: below its bound nobody gives way") << QStringList { "connectionlimit 8", "accept a s",
        "accept b s", "accept c t", "readable a", "readable b", "crowdingbehind -", "crowding -" };
    // s holds 4, t 2 and f 1. After the two removals s and t hold 2 each, and t comes first
    // because its latest connection is newer than s's.
    QTest::newRow("the door: past its bound and behind, those over an even share, the heaviest first")
        << QStringList { "connectionlimit 8", "accept a s", "accept b s", "accept c s", "accept d s", "accept e t",
               "accept g t", "accept f f", "crowdingbehind s t", "crowding -", "remove a", "remove b",
               "crowdingbehind t s" };
    // With a alone ready nobody gives way. With a and e ready s (3 held) and t (2) do, but not f
    // with its one; reading e leaves one ready again.
    QTest::newRow("the door: caught up, only while more wait to be read than a quarter of the limit")
        << QStringList { "connectionlimit 8", "accept a s", "accept b s", "accept c s", "accept e t", "accept g t",
               "accept f f", "readable a", "crowding -", "readable e", "crowding s t", "nextread e", "crowding -" };
    QTest::newRow("the door: one connection is never too many, however many addresses hold one")
        << QStringList { "connectionlimit 8", "accept a p", "accept b q", "accept c r", "accept d t", "accept e u",
               "crowdingbehind -", "accept g u", "crowdingbehind u" };
    QTest::newRow("the door: among equals the newest holder gives way first") << QStringList { "connectionlimit 8",
        "accept a x", "accept b y", "accept c x", "accept d y", "accept e f", "crowdingbehind y x" };
    QTest::newRow("workers: the sender with fewest served goes next")
        << QStringList { "ready s s1", "ready s s2", "ready s s3", "serving s 2", "ready f f1", "next f1", "next s1" };
    QTest::newRow("workers: one sender's in the order they were read")
        << QStringList { "ready s s1", "ready s s2", "ready f f1", "serving f 5", "next s1", "next s2", "next f1" };
    // The senders are pushed out of alphabetical order, so that sorting by key cannot pass for the
    // order of waiting.
    QTest::newRow("workers: the longest waiting among equals")
        << QStringList { "ready b b1", "ready a a1", "ready c c1", "next b1", "next a1", "next c1" };
}

void tst_Policy::decides()
{
    QFETCH(QStringList, steps);
    TConnectionPolicy::Settings settings;
    settings.idleLimitMs = 1000;
    settings.readCapBytes = 100;
    settings.connectionLimit = 3;
    settings.watchedPerAddress = 2;
    settings.evictQuietMs = 500;
    settings.evictBatch = 2;
    // The policy takes its settings when it is built, so they are gathered from the steps first
    // and hold for the whole row, wherever the step stands.
    if (steps.contains("idlelimit 0"))
        settings.idleLimitMs = 0;
    for (const QString& step : steps) {
        // 16 is the length of "connectionlimit " with its space, so "connectionlimit 8" leaves
        // "8".
        if (step.startsWith("connectionlimit "))
            settings.connectionLimit = step.mid(16).toULongLong();
    }
    TConnectionPolicy policy(settings);
    TFairQueue<QByteArray, QString> ready;
    QMap<QString, int> ids;
    QMap<int, QString> names;
    // Ids count from 1 in the order names first appear and outlive a remove, so any id the policy
    // returns can be turned back into its name.
    const auto id = [&](const QString& name) {
        if (!ids.contains(name)) {
            ids.insert(name, ids.size() + 1);
            names.insert(ids.value(name), name);
        }
        return ids.value(name);
    };
    // The list's order is kept, so a check settles who comes first as well as who is named.
    const auto namesOf = [&](const std::vector<int>& list) {
        QStringList found;
        for (const int one : list)
            found << names.value(one);
        return found.isEmpty() ? QString("-") : found.join(' ');
    };
    const auto nameOf = [&](const std::optional<int>& one) { return one ? names.value(*one) : QString("-"); };
    // Rows without an "at" step run at 0 throughout.
    qint64 now = 0;
    // Overwritten by each remove, so a "freed" check must come before the next one.
    std::vector<int> freed;
    // A failed check returns from the function, so a row ends at its first wrong answer. Some
    // checks also act: "nextread", "unpark" and "next" take out what they name, and asking again
    // gives the one after.
    for (const QString& step : steps) {
        const QStringList word = step.split(' ');
        const QString rest = word.mid(1).join(' ');
        const QString what = word.at(0);
        if (what == "at")
            now = word.at(1).toLongLong();
        else if (what == "accept")
            policy.accepted(id(word.at(1)), word.at(2).toUtf8(), now, word.size() > 3);
        else if (what == "read")
            policy.read(id(word.at(1)), word.at(2).toLongLong(), now);
        else if (what == "touch")
            policy.touch(id(word.at(1)), now);
        else if (what == "remove")
            freed = policy.remove(id(word.at(1)), now);
        else if (what == "pause")
            policy.pause(now);
        else if (what == "resume")
            policy.resume(now);
        else if (what == "readable")
            policy.ready(id(word.at(1)));
        else if (what == "rewatch")
            policy.watchAgain(id(word.at(1)));
        else if (what == "nextread")
            QCOMPARE(nameOf(policy.nextToRead()), rest);
        else if (what == "waitedfor")
            QVERIFY2(policy.watched(id(word.at(1))), qPrintable(step));
        else if (what == "notwaitedfor")
            QVERIFY2(!policy.watched(id(word.at(1))), qPrintable(step));
        else if (what == "ready")
            ready.push(word.at(1).toUtf8(), word.at(2));
        else if (what == "serving")
            ready.shares().hold(word.at(1).toUtf8(), word.at(2).toLongLong());
        else if (what == "idle")
            QCOMPARE(nameOf(policy.idle(now)), rest);
        else if (what == "until")
            QCOMPARE(policy.untilIdleMs(now), word.at(1).toLongLong());
        else if (what == "evict")
            QCOMPARE(namesOf(policy.evictable(now)), rest);
        else if (what == "limit")
            QVERIFY(policy.atLimit());
        else if (what == "parked")
            QVERIFY2(policy.parked(id(word.at(1))), qPrintable(step));
        else if (what == "watched")
            QVERIFY2(!policy.parked(id(word.at(1))), qPrintable(step));
        else if (what == "unpark")
            QCOMPARE(namesOf(policy.unpark(1, now)), rest);
        else if (what == "freed")
            QCOMPARE(namesOf(freed), rest);
        else if (what == "cut")
            QCOMPARE(nameOf(policy.overReadCap()), rest);
        else if (what == "next")
            QCOMPARE(ready.pop().second, rest);
        else if (what == "crowding" || what == "crowdingbehind") {
            // These are addresses, not connection ids, so they do not go through namesOf.
            const QList<QByteArray> crowding = policy.crowding(10, what == "crowdingbehind");
            QCOMPARE(crowding.isEmpty() ? QString("-") : QString::fromUtf8(crowding.join(' ')), rest);
        } else if (what != "idlelimit" && what != "connectionlimit")
            QFAIL(qPrintable("no such step: " + step));
    }
}

// No application object is needed: time comes from the steps and nothing waits on an event loop.
QTEST_APPLESS_MAIN(tst_Policy)
#include "tst_policy.moc"
