/*
 * Feeds byte streams to TFraming in different chunkings and checks that the message coming out
 * stays the same. frame() plays the reader, calling take() until the state leaves Reading, then
 * hands the released bytes to a TCustomIpClient and collects lines as a handler would. Each data
 * row gives a stream, a limit, the expected end state and lines; message() runs it over several
 * splits. A second test checks how many bytes room() still allows a read.
 */
#include "customipclient.h"
#include "framing.h"

#include <QtTest>

// QTest keeps the values of its data columns as QVariant, so the state has to be a known metatype
// before a column or QFETCH can carry it.
Q_DECLARE_METATYPE(TFraming::State)

namespace {

using State = TFraming::State;
using Lines = QList<QByteArray>;
constexpr qint64 MiB = 1024 * 1024;

struct Framed {
    State state = State::Reading;
    Lines lines;
    qsizetype kept = 0;
};

// The chunks as the reader gives them, one read each, until the message is
// over; then the lines as the handler takes them.
Framed frame(const QList<QByteArray>& chunks, qint64 limit)
{
    TFraming framing(limit);
    for (const QByteArray& chunk : chunks) {
        // Once the state is Cut or Ended the remaining chunks are dropped, as a reader would stop
        // reading; whatever follows the end inside the same chunk is left for take() to deal with.
        if (framing.state() != State::Reading)
            break;
        framing.take(chunk.constData(), chunk.size());
    }
    Framed framed;
    framed.state = framing.state();
    // State and size are noted before release() hands the bytes on to the client.
    framed.kept = framing.size();
    // No connection stands behind this client: the descriptor is -1 and its lines come from the
    // bytes given to setReceived().
    TCustomIpClient client(-1, "127.0.0.1", "1");
    client.setReceived(framing.release());
    // An empty line stops the loop, whether it was sent or stands for the end of the bytes. After
    // Ended it is the message's own last line, so only the other states are asked once more below.
    for (QByteArray line = client.ReceiveLine(); !line.isEmpty(); line = client.ReceiveLine())
        framed.lines.append(line);
    // Past the end of the bytes, empty for good.
    if (framed.state != State::Ended && !client.ReceiveLine().isEmpty())
        framed.lines.append("(a line after the end)");
    return framed;
}

// Cuts the stream into pieces of the given size, the last one shorter if need be: 5 bytes by 2
// give 2, 2 and 1. An empty stream gives no pieces at all, so take() is then not called. The size
// must be above zero, or the loop would not advance.
QList<QByteArray> piecesOf(const QByteArray& stream, qsizetype size)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < stream.size(); at += size)
        pieces.append(stream.mid(at, size));
    return pieces;
}

}

class tst_Framing : public QObject {
    Q_OBJECT
private slots:
    void message_data();
    void message();
    void roomStopsAtTheLimit_data();
    void roomStopsAtTheLimit();
};

// A limit of 0 means none. Reading as the expected state means that the stream ran out before an
// empty line or the limit was met; its unfinished last line still counts as a line.
void tst_Framing::message_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<State>("state");
    QTest::addColumn<Lines>("lines");

    const qint64 none = 0;
    QTest::newRow("CR LF ends each line") << QByteArray("a\r\nb\r\n") << none << State::Reading << Lines { "a", "b" };
    QTest::newRow("lone CR inside a line") << QByteArray("a\rb\r\n") << none << State::Reading << Lines { "a\rb" };
    QTest::newRow("lone LF inside a line") << QByteArray("a\nb\r\n") << none << State::Reading << Lines { "a\nb" };
    QTest::newRow("LF CR is no pair") << QByteArray("a\n\rb\r\n") << none << State::Reading << Lines { "a\n\rb" };
    QTest::newRow("CR CR LF") << QByteArray("ab\r\r\n") << none << State::Reading << Lines { "ab\r" };
    QTest::newRow("LF after a pair is no empty line")
        << QByteArray("a\r\n\nb\r\n") << none << State::Reading << Lines { "a", "\nb" };
    QTest::newRow("CR after a pair is no empty line")
        << QByteArray("a\r\n\rb") << none << State::Reading << Lines { "a", "\rb" };
    QTest::newRow("only lone LFs") << QByteArray("\n\n\n") << none << State::Reading << Lines { "\n\n\n" };
    QTest::newRow("an empty line ends the message")
        << QByteArray("a\r\n\r\nc\r\n") << none << State::Ended << Lines { "a" };
    QTest::newRow("only an empty line") << QByteArray("\r\n") << none << State::Ended << Lines {};
    QTest::newRow("an empty line first") << QByteArray("\r\nb\r\n") << none << State::Ended << Lines {};
    QTest::newRow("empty line after CR CR LF") << QByteArray("a\r\r\n\r\nb") << none << State::Ended << Lines { "a\r" };
    QTest::newRow("end of connection mid-line") << QByteArray("a\r\nb") << none << State::Reading << Lines { "a", "b" };
    QTest::newRow("end of connection after a lone CR")
        << QByteArray("a\r") << none << State::Reading << Lines { "a\r" };
    QTest::newRow("no bytes") << QByteArray() << none << State::Reading << Lines {};
    // The length is given because the literal starts with a NUL, where a QByteArray made from the
    // bare pointer would stop: three bytes of text and the CR LF make 5.
    QTest::newRow("NUL and high bytes") << QByteArray("\0\x80\xff\r\n", 5) << none << State::Reading
                                        << Lines { QByteArray("\0\x80\xff", 3) };
    // "abc" and its CR LF take 5 of the 8 bytes, which leaves 3 for "def".
    QTest::newRow("cut inside the second line")
        << QByteArray("abc\r\ndefgh\r\n") << qint64(8) << State::Cut << Lines { "abc", "def" };
    QTest::newRow("cut one long line") << QByteArray("0123456789ABCDEF\r\n") << qint64(10) << State::Cut
                                       << Lines { "0123456789" };
    QTest::newRow("cut between CR and LF") << QByteArray("abc\r\n") << qint64(4) << State::Cut << Lines { "abc\r" };
    // The limit of 4 keeps "a", CR LF and the second CR. Without its LF that CR is text, so the
    // message is Cut with a line of "\r", not Ended. One byte more, as in the next row, and the
    // empty line counts.
    QTest::newRow("an empty line past the limit")
        << QByteArray("a\r\n\r\n") << qint64(4) << State::Cut << Lines { "a", "\r" };
    QTest::newRow("an empty line ending at the limit")
        << QByteArray("a\r\n\r\nb") << qint64(5) << State::Ended << Lines { "a" };
    QTest::newRow("within the limit") << QByteArray("abc\r\n") << qint64(100) << State::Reading << Lines { "abc" };
    QTest::newRow("the 1 MiB cut") << QByteArray(MiB + 10, 'x') << MiB << State::Cut << Lines { QByteArray(MiB, 'x') };
    QTest::newRow("1 MiB of lone LFs") << QByteArray(MiB + 2, '\n') + "\r\n"
                                       << MiB << State::Cut << Lines { QByteArray(MiB, '\n') };
    // With its CR LF the line has 300,002 bytes, which the 64 KiB split spreads over five pieces.
    QTest::newRow("a line longer than any read") << QByteArray(300000, 'x') + "\r\n"
                                                 << none << State::Reading << Lines { QByteArray(300000, 'x') };
}

// Whole, in the reader's 64 KiB reads, byte by byte, and, for the short ones,
// in two pieces split at every byte: the same message each time.
void tst_Framing::message()
{
    QFETCH(QByteArray, stream);
    QFETCH(qint64, limit);
    QFETCH(State, state);
    QFETCH(Lines, lines);

    QList<QList<QByteArray>> splits { { stream }, piecesOf(stream, 64 * 1024) };
    // A stream of n bytes adds n + 1 splits in two, each copying it whole, so the cost grows with
    // the square of the length; the long rows do without.
    if (stream.size() <= 4096) {
        splits.append(piecesOf(stream, 1));
        // Both ends are included, so the first and last of these splits have an empty piece: a
        // read of no bytes must change nothing.
        for (qsizetype at = 0; at <= stream.size(); ++at)
            splits.append({ stream.left(at), stream.mid(at) });
    }
    for (const QList<QByteArray>& chunks : splits) {
        const Framed framed = frame(chunks, limit);
        // Names the split in a failure, as one row runs through many. value(0) gives an empty
        // piece where an empty stream was cut into none.
        const QByteArray where = "in " + QByteArray::number(chunks.size()) + " pieces, the first of "
            + QByteArray::number(chunks.value(0).size());
        QVERIFY2(framed.state == state, where.constData());
        QVERIFY2(framed.lines == lines, where.constData());
        QVERIFY2(limit == 0 || framed.kept <= limit, where.constData());
    }
}

// Each row asks for a read of 64 bytes: with a limit of 10 and 3 taken, 7 are left; with 1,000 the
// read itself is the smaller, so 64. An ended message has room for nothing, even without a limit.
void tst_Framing::roomStopsAtTheLimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<qint64>("room");

    QTest::newRow("no limit") << qint64(0) << QByteArray("abc") << qint64(64);
    QTest::newRow("short of the limit") << qint64(10) << QByteArray("abc") << qint64(7);
    QTest::newRow("more than a read short of it") << qint64(1000) << QByteArray("abc") << qint64(64);
    QTest::newRow("at the limit") << qint64(3) << QByteArray("abc") << qint64(0);
    QTest::newRow("after an empty line") << qint64(0) << QByteArray("a\r\n\r\n") << qint64(0);
}

// The reader never reads what the message could not keep.
void tst_Framing::roomStopsAtTheLimit()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, taken);
    QFETCH(qint64, room);
    TFraming framing(limit);
    framing.take(taken.constData(), taken.size());
    QCOMPARE(framing.room(64), room);
}

QTEST_GUILESS_MAIN(tst_Framing)
#include "tst_framing.moc"
