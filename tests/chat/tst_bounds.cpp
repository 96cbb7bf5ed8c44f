// The transcript's bounds by the one rule of fairness between senders: past
// a bound the sender holding the most gives way, its oldest messages first,
// from wherever they stand.
#include "codepage.h"
#include "hostnames.h"
#include "windowtest.h"

#include <QPlainTextDocumentLayout>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <poll.h>

using namespace TestSupport;

namespace {

const char* const Friend = "127.0.0.2";
const char* const Stranger = "127.0.0.3";

// One message from a loopback source, on a connection of its own, once the
// window's listener has read and closed the one before.
bool sendFrom(const char* source, quint16 port, const QByteArray& message)
{
    const int fd = connectWithin(port, 5000, 0, source);
    if (fd < 0)
        return false;
    const bool whole = writeAll(fd, message);
    ::shutdown(fd, SHUT_WR);
    pollfd entry { fd, POLLIN, 0 };
    char byte;
    while (::poll(&entry, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) > 0) { }
    ::close(fd);
    return whole;
}

// Once the text shows the last line sent (the newest message stays), and
// nothing more is going in or leaving.
bool settled(const QString& last, int timeoutMs = 60000)
{
    TMemoLines* lines = Form1->memRecv->Lines();
    return waitUntil(
        [&] {
            return lines->Queued() == 0 && !lines->trimming() && Synchronizer::pending() == 0
                && (last.isEmpty() || Form1->memRecv->Text().contains(last));
        },
        timeoutMs);
}

QString friendLine(int i) { return QStringLiteral("friend %1, whole").arg(i); }

// The friend's lines as shown, in the order shown.
QStringList friendLines()
{
    QStringList lines;
    for (const QString& line : transcript()) {
        if (line.startsWith(QLatin1String("friend ")))
            lines.append(line);
    }
    return lines;
}

// Whether the text is made of whole messages and nothing else, each
// sender's in the order it sent them (senders take turns, so the order
// between senders is the transcript's own); yields how many are in.
bool wholeAndInOrder(const QString& text, const QList<QPair<QByteArray, QString>>& messages, int* kept = nullptr)
{
    QHash<QByteArray, qsizetype> after;
    qsizetype covered = 0;
    int count = 0;
    for (const auto& [source, message] : messages) {
        for (qsizetype at = text.indexOf(message, after.value(source, 0)); at >= 0;
             at = text.indexOf(message, at + 1)) {
            const bool alone = (at == 0 || text.at(at - 1) == QLatin1Char('\n'))
                && (at + message.size() == text.size() || text.at(at + message.size()) == QLatin1Char('\n'));
            if (!alone)
                continue;
            after[source] = at + message.size();
            covered += message.size() + 1;
            ++count;
            break;
        }
    }
    if (kept)
        *kept = count;
    return covered == text.size() + 1 || (text.isEmpty() && count == 0);
}
}

class tst_Bounds : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        createWindows();
        THostNameCache::program().setLookup(&loopbackNameOf);
    }
    void cleanup() { destroyWindows(); }

    void theFriendStays_data();
    void theFriendStays();
    void theBoundHeldUnderTraffic_data();
    void theBoundHeldUnderTraffic();
    void aMessageBeyondItsShareIsCut();
    void theBufferKeepsTheText_data();
    void theBufferKeepsTheText();
    void theBufferPackedAtTheBound();
};

void tst_Bounds::theFriendStays_data()
{
    // What a stranger sends, the friend's messages among it; the bounds (0
    // for the program's own) and the most one message may hold.
    QTest::addColumn<QByteArray>("stranger");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("friendEvery");
    QTest::addColumn<qint64>("characters");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("messageBlocks");
    // The stranger's lines begin with their number.
    QTest::newRow("a flood past the character bound")
        << QByteArray(" flood ").leftJustified(4096, 'f') << 160 << 16 << qint64(200 * 1024) << 0 << 0;
    QTest::newRow("one 1 MiB message of lone LFs after the friend's")
        << QByteArray(1024 * 1024 - 16, '\n') << 1 << 0 << qint64(0) << 0 << 0;
    QTest::newRow("a storm of lone CRs, repeated") << QByteArray(8000, '\r') << 8 << 1 << qint64(0) << 20000 << 5000;
}

void tst_Bounds::theFriendStays()
{
    QFETCH(QByteArray, stranger);
    QFETCH(int, repeat);
    QFETCH(int, friendEvery);
    QFETCH(qint64, characters);
    QFETCH(int, blocks);
    QFETCH(int, messageBlocks);
    TMemoLines* lines = Form1->memRecv->Lines();
    if (characters > 0 || blocks > 0)
        lines->setBounds(characters, blocks, messageBlocks);
    const quint16 port = listenOnFreePort();
    QStringList sent;
    const auto sendFriend = [&] {
        const QString line = friendLine(int(sent.size()));
        if (sendFrom(Friend, port, line.toLatin1() + "\r\n"))
            sent.append(line);
    };
    if (friendEvery == 0) {
        for (int i = 0; i < 10; ++i)
            sendFriend();
        QVERIFY(settled(sent.last()));
    }
    QString last;
    for (int i = 0; i < repeat; ++i) {
        QVERIFY(sendFrom(Stranger, port, "stranger " + QByteArray::number(i) + stranger + "\r\n"));
        last = QStringLiteral("stranger %1").arg(i);
        if (friendEvery > 0 && i % friendEvery == friendEvery - 1) {
            sendFriend();
            last = sent.last();
        }
    }
    QVERIFY(settled(last, 120000));
    QTextDocument* document = Form1->memRecv->document();
    qInfo("%d characters, %d blocks kept", document->characterCount(), document->blockCount());
    QCOMPARE(friendLines(), sent);
    QVERIFY(sent.size() >= 8);
    const qint64 most = characters > 0 ? characters : TForm1::TranscriptCharacters;
    QCOMPARE_LE(document->characterCount(), most);
    QCOMPARE_LE(document->blockCount(), blocks > 0 ? blocks : TForm1::TranscriptBlocks);
    // What is left of the stranger's is whole: a flood's line as it was sent.
    for (const QString& line : transcript()) {
        if (line.startsWith(QLatin1String("stranger ")) && line.contains(QLatin1String(" flood ")))
            QCOMPARE(line.mid(line.indexOf(QLatin1Char(' '), 9)), QString::fromLatin1(stranger));
    }
    // The stranger pushed out only its own: a bound was passed.
    QVERIFY(lines->held(Stranger) > 0);
}

void tst_Bounds::theBoundHeldUnderTraffic_data()
{
    QTest::addColumn<qint64>("characters");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("senders");
    // Characters: lines of prose; blocks: lines of lone CRs and long words,
    // whose blocks carry what a copy gives back.
    QTest::newRow("characters, two senders") << qint64(64 * 1024) << 0 << 2;
    QTest::newRow("characters, five senders") << qint64(64 * 1024) << 0 << 5;
    QTest::newRow("blocks, five senders") << qint64(0) << 3000 << 5;
}

void tst_Bounds::theBoundHeldUnderTraffic()
{
    // Hundreds of messages from several senders, the first of them a friend
    // who sends little, through a small bound: many removals from the middle.
    QFETCH(qint64, characters);
    QFETCH(int, blocks);
    QFETCH(int, senders);
    TMemo* memo = Form1->memRecv;
    TMemoLines* lines = memo->Lines();
    lines->setBounds(characters, blocks);
    QList<QPair<QByteArray, QString>> messages;
    QList<QPair<QByteArray, QString>> friends;
    const QByteArray edge(TSoftBreaks::LongWordChunk, 'e');
    for (int i = 0; i < 600; ++i) {
        const int sender = i % 7 == 0 ? 0 : 1 + i % (senders - 1);
        const QByteArray source = "10.0.0." + QByteArray::number(sender);
        QList<QByteArray> message { source + ": ", "m" + QByteArray::number(i) + " from " + source };
        if (sender > 0 && blocks > 0) {
            message.append("a\r" + QByteArray(40 * sender, '\r') + "b");
            message.append(edge + edge + QByteArray::number(i));
        } else if (sender > 0) {
            message.append(QByteArray("some words of prose ").repeated(20 * sender));
        }
        QString text;
        for (const QByteArray& line : message)
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + CodePage::fromAnsi(line);
        messages.append({ source, text });
        if (sender == 0)
            friends.append({ source, text });
        lines->Append(message, {}, source);
        // Now and then the window catches up, so that the bound is held,
        // not only reached at the end.
        if (i % 50 == 49) {
            QVERIFY(settled(text));
            QVERIFY(wholeAndInOrder(memo->Text(), messages));
        }
    }
    QVERIFY(settled(messages.last().second));
    const QString text = memo->Text();
    int kept = 0;
    QVERIFY(wholeAndInOrder(text, messages, &kept));
    qInfo("%d of %lld messages kept", kept, (long long)messages.size());
    QVERIFY(kept < messages.size() / 2);
    // The friend held least: every one of its messages stayed.
    for (const auto& message : friends)
        QVERIFY(text.contains(message.second));
    if (characters > 0)
        QCOMPARE_LE(memo->document()->characterCount(), characters);
    if (blocks > 0)
        QCOMPARE_LE(memo->document()->blockCount(), blocks);
    // The cursor stands on the last line appended.
    QCOMPARE(memo->TextBetween(memo->textCursor().position(), memo->document()->characterCount() - 1),
        text.mid(text.lastIndexOf(QLatin1Char('\n')) + 1));
    // More goes in after many removals, and a clear starts anew.
    lines->Clear();
    lines->Append({ "after: ", "clear" }, {}, "10.0.0.1");
    QVERIFY(settled(QStringLiteral("clear")));
    QCOMPARE(memo->Text(), QStringLiteral("after: \nclear"));
}

void tst_Bounds::aMessageBeyondItsShareIsCut()
{
    // Shown as received up to its share, with the cut said at info; what
    // came before it stays.
    NetLog log;
    TMemoLines* lines = Form1->memRecv->Lines();
    lines->setBounds(0, 10000, 2500);
    const quint16 port = listenOnFreePort();
    QVERIFY(sendFrom(Friend, port, friendLine(0).toLatin1() + "\r\n"));
    QVERIFY(sendFrom(Stranger, port, "storm\n" + QByteArray(6000, '\n') + "\r\nafter the cut\r\n"));
    QVERIFY(settled(QStringLiteral("storm\n\n")));
    QCOMPARE(friendLines(), QStringList { friendLine(0) });
    QTextDocument* document = Form1->memRecv->document();
    QCOMPARE(document->blockCount(), 2 + 2500);
    QVERIFY(!Form1->memRecv->Text().contains(QLatin1String("after the cut")));
    QVERIFY(Form1->memRecv->Text().contains(QLatin1String("storm\n\n\n")));
    QVERIFY2(!log.about(QString::fromLatin1(Stranger)).filter(QStringLiteral("2500 rows")).isEmpty(),
        qPrintable(log.lines().join(QLatin1Char('\n'))));
    // What comes next goes in whole.
    QVERIFY(sendFrom(Friend, port, friendLine(1).toLatin1() + "\r\n"));
    QVERIFY(settled(friendLine(1)));
    QCOMPARE(friendLines(), (QStringList { friendLine(0), friendLine(1) }));
}

void tst_Bounds::theBufferKeepsTheText_data()
{
    // How long each step of packing may take (0: one step of the least, with
    // text added, removed and marked between steps; -1: all at once), where
    // the text leaves from, and what keeps the packing away.
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<bool>("fromTheMiddle");
    QTest::addColumn<QString>("hindrance");
    QTest::newRow("at once, from the front") << -1 << false << QString();
    QTest::newRow("at once, from the middle") << -1 << true << QString();
    QTest::newRow("in steps, edits between them, from the front") << 0 << false << QString();
    QTest::newRow("in steps, edits between them, from the middle") << 0 << true << QString();
    QTest::newRow("text put in the middle: left to the document") << 0 << true << QStringLiteral("insert");
    QTest::newRow("with undo: left to the document") << 0 << true << QStringLiteral("undo");
}

void tst_Bounds::theBufferKeepsTheText()
{
    // Text moved inside the document's buffer while it changes: a fault shows
    // as text of another line, or garbage, where a line should be.
    QFETCH(int, budgetMs);
    QFETCH(bool, fromTheMiddle);
    QFETCH(QString, hindrance);
    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setUndoRedoEnabled(hindrance == QLatin1String("undo"));
    TMemoBuffer buffer;
    buffer.takeOver();
    buffer.watch(&document);
    QRandomGenerator random(34);
    QStringList model;
    int made = 0;
    const auto startOf = [&](int line) {
        int at = 0;
        for (int i = 0; i < line; ++i)
            at += int(model.at(i).size()) + 1;
        return at;
    };
    const auto append = [&] {
        const QChar fill(u'a' + made % 26);
        const QString line = QStringLiteral("line %1 ").arg(made++).leftJustified(20 + random.bounded(300), fill);
        QTextCursor cursor(&document);
        cursor.setPosition(document.characterCount() - 1);
        cursor.insertText(model.isEmpty() ? line : QLatin1Char('\n') + line);
        model.append(line);
    };
    // Whole lines, never the last, from the front or from anywhere.
    const auto remove = [&](int count) {
        count = std::min<int>(count, int(model.size()) - 1);
        const int first = fromTheMiddle ? int(random.bounded(quint32(model.size() - count))) : 0;
        QTextCursor cursor(&document);
        cursor.setPosition(startOf(first));
        cursor.setPosition(startOf(first + count), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        model.remove(first, count);
    };
    const auto same = [&] { return document.toPlainText() == model.join(QLatin1Char('\n')); };
    int packs = 0;
    qint64 unused = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 200; ++i)
            append();
        remove(150);
        if (round == 20 && hindrance == QLatin1String("insert")) {
            QTextCursor cursor(&document);
            cursor.setPosition(startOf(int(model.size()) / 2));
            cursor.insertText(QStringLiteral("put in "));
            model[model.size() / 2].prepend(QStringLiteral("put in "));
        }
        while (!buffer.pack(budgetMs)) {
            append();
            remove(1 + random.bounded(40));
            // Marked, as a message coming into view is: from a line to the end.
            const int line = int(random.bounded(quint32(model.size())));
            document.markContentsDirty(startOf(line), document.characterCount() - 1 - startOf(line));
            QVERIFY(same());
        }
        QVERIFY(same());
        // Removing only adds to what is unused: less of it is a pass done.
        if (hindrance.isEmpty()) {
            packs += buffer.unused() < unused;
            unused = buffer.unused();
            QCOMPARE_LT(unused, std::max(64 * 1024, document.characterCount() / 4));
        }
    }
    QVERIFY(same());
    if (hindrance.isEmpty()) {
        QCOMPARE_GE(packs, 5);
    } else {
        QCOMPARE(buffer.unused(), qint64(-1));
    }
}

void tst_Bounds::theBufferPackedAtTheBound()
{
    // The transcript at its bound under traffic from two senders: what leaves
    // leaves the buffer too, and the text stays whole and in order.
    TMemo* memo = Form1->memRecv;
    TMemoLines* lines = memo->Lines();
    constexpr qint64 Bound = 256 * 1024;
    lines->setBounds(Bound, 0);
    QList<QPair<QByteArray, QString>> messages;
    qint64 most = 0;
    for (int i = 0; i < 1200; ++i) {
        const QByteArray source = i % 5 == 0 ? "10.0.0.1" : "10.0.0.2";
        const QByteArray line = "m" + QByteArray::number(i) + ' ' + QByteArray("words ").repeated(50 + i % 200);
        messages.append({ source, QString::fromLatin1(line) });
        lines->Append({ line }, {}, source);
        if (i % 100 == 99) {
            QVERIFY(settled(messages.last().second));
            QVERIFY(wholeAndInOrder(memo->Text(), messages));
            most = std::max(most, memo->buffer().unused());
        }
    }
    QVERIFY(settled(messages.last().second));
    QVERIFY(wholeAndInOrder(memo->Text(), messages));
    QCOMPARE_LE(memo->document()->characterCount(), Bound);
    // Some 1.4 M characters went through a bound of 256 Ki.
    QCOMPARE_GE(most, qint64(0));
    QCOMPARE_LE(most, Bound);
}

PARLINO_WINDOW_TEST_MAIN(tst_Bounds)
#include "tst_bounds.moc"
