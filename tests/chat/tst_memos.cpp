#include "codepage.h"
#include "memocopy.h"
#include "windowtest.h"

#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <malloc.h>

using namespace TestSupport;

namespace {

// A format read back as text; a format this cannot read yields a text that
// never matches, so that a memo offers only what it can give cleanly.
QString readBack(const QMimeData* data, const QString& format)
{
    const QByteArray bytes = data->data(format);
    if (format == QLatin1String("text/plain") || format.startsWith(QLatin1String("text/plain;")))
        return QString::fromUtf8(bytes);
    QTextDocument document;
    if (format == QLatin1String("text/html"))
        document.setHtml(QString::fromUtf8(bytes));
    else if (format == QLatin1String("text/markdown"))
        document.setMarkdown(QString::fromUtf8(bytes));
    else
        return QStringLiteral("(%1 is not read back)").arg(format);
    return document.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

TMemo* memoNamed(const QString& name)
{
    if (name == QLatin1String("transcript"))
        return Form1->memRecv;
    if (name == QLatin1String("input"))
        return Form1->memSend;
    return Form2->findChild<TMemo*>(name);
}

QString helpText(TMemo* memo)
{
    return memo->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

const QString Word = longWord(2000);

// Prose of common words, without a line break.
QString proseLine(int length)
{
    static const char* const words[] = { "the", "window", "answers", "while", "a", "long", "message", "arrives" };
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += QLatin1String(words[i * 5 % 8]) + QLatin1Char(' ');
    text.truncate(length);
    return text;
}

int longestBlock(const QTextDocument* document)
{
    int longest = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length() - 1);
    return longest;
}

// The document position of a place in the memo's text, whose soft breaks
// are places of the document but not of the text.
int positionOf(const TMemo* memo, int offset)
{
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        const int length = block.length() - 1 + (block.next().isValid() && !TMemo::ContinuesLine(block.next()));
        if (offset < length || !block.next().isValid())
            return block.position() + offset;
        offset -= length;
    }
    return 0;
}

// The data that a drag of the selection carries.
class DragSource : public TMemo {
public:
    using TMemo::createMimeDataFromSelection;
};

}

class tst_Memos : public QObject {
    Q_OBJECT
private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    // First: the heap of the tests after it has holes that large blocks fill.
    void aClearedChatsTextGrowsApartFromTheHeap();
    void everyFormatIsTheText_data();
    void everyFormatIsTheText();
    void keysAtSoftBreaks_data();
    void keysAtSoftBreaks();
    void selectCutAndUndoAcrossSoftBreaks();
    void typingAtTheEndOfALongWord();
    void doubleClickSelectsTheWholeWord();
    void typedLineBreaksEndRows_data();
    void typedLineBreaksEndRows();
    void appendedLinesKeepTheirText_data();
    void appendedLinesKeepTheirText();
    void sendersTakeTurns();
    void loneCRsAreCopiedAsReceived_data();
    void loneCRsAreCopiedAsReceived();
    void transcriptSelectionIsTheText_data();
    void transcriptSelectionIsTheText();
    void clearWhileAMessageGoesIn();
    void aStormOfLoneCRsGoesInSlices();
    void theWindowsTimersRunBetweenSlices();
    void theMessageGoingInMakesRoomForItself();
    void aStormShownHoldsLittleMoreThanItsRows();
    void removedEmptyRowsGoBackToTheHeap();
    // Last: a million rows leave the heap grown, and the slices of the tests
    // before would go faster than they do in a fresh program.
    void clearingAMillionRows_data();
    void clearingAMillionRows();
    void aCopyIsTheTextAsItWasWhenAsked_data();
    void aCopyIsTheTextAsItWasWhenAsked();
};

void tst_Memos::everyFormatIsTheText_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QByteArray>("received"); // for the transcript, else empty
    QTest::addColumn<QString>("typed"); // pasted into the input field
    QTest::addColumn<QString>("copied");
    const QByteArray word = QByteArray(1500, 'w') + "\xe9" + QByteArray(1500, 'z');
    QTest::newRow("transcript: a 3,001-character word")
        << "transcript" << word + "\r\n"
        << QString() << QStringLiteral("localhost: \n") + CodePage::fromAnsi(word);
    QTest::newRow("transcript: no-break spaces") << "transcript"
                                                 << QByteArray("a\xa0"
                                                               "b\r\n\xa0\r\n")
                                                 << QString() << QStringLiteral("localhost: \na\u00a0b\n\u00a0");
    const QString big = longWord(300000);
    QTest::newRow("input: a pasted 300,000-character word") << "input" << QByteArray() << big << big;
    const QString mixed
        = QStringLiteral("a\u00a0b\n") + Word + QStringLiteral(" tail\n\n") + Word + QStringLiteral("\nend");
    QTest::newRow("input: long words between lines") << "input" << QByteArray() << mixed << mixed;
    QTest::newRow("help: contents") << "Memo1" << QByteArray() << QString() << QString();
    QTest::newRow("help: connecting") << "Memo2" << QByteArray() << QString() << QString();
}

void tst_Memos::everyFormatIsTheText()
{
    QFETCH(QString, memo);
    QFETCH(QByteArray, received);
    QFETCH(QString, typed);
    QFETCH(QString, copied);
    TMemo* source = memoNamed(memo);
    QVERIFY(source);
    if (!received.isEmpty()) {
        const quint16 port = listenOnFreePort();
        QVERIFY(sendMessage(port, received));
        QVERIFY(waitUntil([&] { return !transcript().isEmpty(); }));
    }
    if (!typed.isEmpty())
        paste(source, typed);
    QVERIFY(waitUntil([&] { return !source->pasting(); }));
    if (copied.isEmpty())
        copied = helpText(source);
    source->selectAll();
    source->copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    QVERIFY(data);
    QVERIFY(!data->formats().isEmpty());
    for (const QString& format : data->formats()) {
        const QString text = readBack(data, format);
        QVERIFY2(text == copied,
            qPrintable(
                QStringLiteral("%1: %2 characters, %3 expected").arg(format).arg(text.size()).arg(copied.size())));
    }
}

void tst_Memos::keysAtSoftBreaks_data()
{
    // Word is pasted and the cursor moved by one key, some times, from one
    // end; the field holds its runs in blocks of LongWordChunk, so the cursor
    // then stands at such a break, from one side or the other.
    QTest::addColumn<int>("move");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    const int from = 2 * TMemo::LongWordChunk;
    const int fromEnd = Word.size() - from;
    QTest::newRow("left, backspace") << int(Qt::Key_Left) << fromEnd << int(Qt::Key_Backspace)
                                     << QString(Word).remove(from - 1, 1);
    QTest::newRow("left, delete") << int(Qt::Key_Left) << fromEnd << int(Qt::Key_Delete)
                                  << QString(Word).remove(from, 1);
    QTest::newRow("right, backspace") << int(Qt::Key_Right) << from << int(Qt::Key_Backspace)
                                      << QString(Word).remove(from - 1, 1);
    QTest::newRow("right, delete") << int(Qt::Key_Right) << from << int(Qt::Key_Delete)
                                   << QString(Word).remove(from, 1);
    QTest::newRow("left, return") << int(Qt::Key_Left) << fromEnd << int(Qt::Key_Return)
                                  << QString(Word).insert(from, QLatin1Char('\n'));
    QTest::newRow("right, return") << int(Qt::Key_Right) << from << int(Qt::Key_Return)
                                   << QString(Word).insert(from, QLatin1Char('\n'));
    QTest::newRow("left, a letter") << int(Qt::Key_Left) << fromEnd << int(Qt::Key_Q)
                                    << QString(Word).insert(from, QLatin1Char('q'));
    QTest::newRow("backspaces over breaks") << int(Qt::Key_Backspace) << fromEnd << 0 << Word.left(from);
    QTest::newRow("deletes over breaks") << int(Qt::Key_Delete) << from << 0 << Word.mid(from);
}

void tst_Memos::keysAtSoftBreaks()
{
    QFETCH(int, move);
    QFETCH(int, presses);
    QFETCH(int, key);
    QFETCH(QString, text);
    TMemo* memo = Form1->memSend;
    paste(memo, Word);
    const bool fromStart = move == Qt::Key_Right || move == Qt::Key_Delete;
    QTest::keyClick(memo, fromStart ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(memo, Qt::Key(move));
    if (key)
        QTest::keyClick(memo, Qt::Key(key));
    QCOMPARE(memo->Text(), text);
    QStringList rows;
    for (int i = 0; i < memo->Lines()->Count(); ++i)
        rows.append(memo->Lines()->row(i));
    QCOMPARE(rows.join(QString()), QString(text).remove(QLatin1Char('\n')));
}

void tst_Memos::selectCutAndUndoAcrossSoftBreaks()
{
    TMemo* memo = Form1->memSend;
    paste(memo, QStringLiteral("before "));
    paste(memo, Word);
    const int selected = 3 * TMemo::LongWordChunk;
    for (int i = 0; i < selected; ++i)
        QTest::keyClick(memo, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), Word.right(selected));
    QTest::keySequence(memo, QKeySequence::Cut);
    QCOMPARE(QApplication::clipboard()->text(), Word.right(selected));
    QCOMPARE(memo->Text(), QStringLiteral("before ") + Word.left(Word.size() - selected));
    QTest::keySequence(memo, QKeySequence::Undo);
    QCOMPARE(memo->Text(), QStringLiteral("before ") + Word);
    QTest::keySequence(memo, QKeySequence::Undo);
    QCOMPARE(memo->Text(), QStringLiteral("before "));
    QTest::keySequence(memo, QKeySequence::Redo);
    QCOMPARE(memo->Text(), QStringLiteral("before ") + Word);
    memo->selectAll();
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before ") + Word);
}

void tst_Memos::typingAtTheEndOfALongWord()
{
    TMemo* memo = Form1->memSend;
    paste(memo, Word);
    QString typed;
    for (int i = 0; i < 700; ++i)
        typed += QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[i * 7 % 36]);
    QTest::keyClicks(memo, typed);
    QCOMPARE(memo->Text(), Word + typed);
    const QFontMetrics metrics(memo->font());
    QString joined;
    for (int i = 0; i < memo->Lines()->Count(); ++i) {
        const QString row = memo->Lines()->row(i);
        QVERIFY2(metrics.horizontalAdvance(row) <= memo->viewport()->width(), qPrintable(row));
        joined += row;
    }
    QCOMPARE(joined, Word + typed);
    // Each undo takes back some of the typing, never a part of the layout;
    // as in any text field, the first keys typed go back with the paste.
    int before = memo->Text().size();
    while (before > Word.size()) {
        QTest::keySequence(memo, QKeySequence::Undo);
        const QString now = memo->Text();
        QVERIFY2(now.size() < before && (Word + typed).startsWith(now), qPrintable(QString::number(now.size())));
        before = now.size();
    }
    QVERIFY(memo->Text() == Word || memo->Text().isEmpty());
}

void tst_Memos::doubleClickSelectsTheWholeWord()
{
    TMemo* memo = Form1->memSend;
    const QString text = QStringLiteral("first ") + Word + QStringLiteral(" last");
    paste(memo, text);
    for (const int at : { 10, int(text.size()) - 10 }) {
        QTextCursor cursor(memo->document());
        cursor.setPosition(at);
        memo->setTextCursor(cursor);
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, memo->cursorRect().center());
        QTest::keySequence(memo, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), Word);
    }
}

void tst_Memos::typedLineBreaksEndRows_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::newRow("return") << int(Qt::NoModifier);
    QTest::newRow("shift+return") << int(Qt::ShiftModifier);
    QTest::newRow("ctrl+return") << int(Qt::ControlModifier);
}

void tst_Memos::typedLineBreaksEndRows()
{
    QFETCH(int, modifiers);
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    TMemo* memo = Form1->memSend;
    QTest::keyClicks(memo, QStringLiteral("ab"));
    QTest::keyClick(memo, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
    QTest::keyClicks(memo, QStringLiteral("cd"));
    QCOMPARE(memo->Text(), QStringLiteral("ab\ncd"));
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() == 1; }));
    QCOMPARE(peer.messages().first(), QByteArray("ab\r\ncd\r\n"));
}

void tst_Memos::appendedLinesKeepTheirText_data()
{
    // Messages of 8-bit lines, and the text that the transcript then holds.
    QTest::addColumn<QList<QList<QByteArray>>>("messages");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sliced");
    const QByteArray token = CodePage::toAnsi(longWord(1000000));
    const QByteArray prose = proseLine(1000000).toLatin1();
    const QByteArray edge = QByteArray(TSoftBreaks::LongWordChunk, 'e');
    for (const bool sliced : { false, true }) {
        const char* const way = sliced ? "queued" : "at once";
        QTest::addRow("%s: a 1,000,000-character token", way)
            << QList<QList<QByteArray>> { { "h: ", token } } << "h: \n" + CodePage::fromAnsi(token) << sliced;
        QTest::addRow("%s: a storm of 100,000 lone CRs", way)
            << QList<QList<QByteArray>> { { "h: ", "a" + QByteArray(100000, '\r') + "b" } }
            << "h: \na" + QString(100000, QLatin1Char('\r')) + "b" << sliced;
        QTest::addRow("%s: 1,000 one-character lines", way)
            << QList<QList<QByteArray>> { QList<QByteArray>(1000, "x") } << QStringList(1000, "x").join('\n') << sliced;
        QTest::addRow("%s: 1,000,000 characters of prose", way)
            << QList<QList<QByteArray>> { { "h: ", prose } } << "h: \n" + QString::fromLatin1(prose) << sliced;
        QTest::addRow("%s: long lines after each other and after short ones", way)
            << QList<QList<QByteArray>> { { "a", token, token }, { "b", "c" }, { token } }
            << "a\n" + CodePage::fromAnsi(token) + "\n" + CodePage::fromAnsi(token) + "\nb\nc\n"
                + CodePage::fromAnsi(token)
            << sliced;
        QTest::addRow("%s: lone CR and LF inside a long line", way)
            << QList<QList<QByteArray>> { { edge + "\r" + edge + "x\n" + edge + edge + "\r" } }
            << QString::fromLatin1(edge + "\r" + edge + "x\n" + edge + edge + "\r") << sliced;
        QTest::addRow("%s: a line of exactly one block, then one more", way)
            << QList<QList<QByteArray>> { { edge, edge + "f" }, { "" } }
            << QString::fromLatin1(edge + "\n" + edge + "f\n") << sliced;
    }
}

void tst_Memos::appendedLinesKeepTheirText()
{
    QFETCH(QList<QList<QByteArray>>, messages);
    QFETCH(QString, text);
    QFETCH(bool, sliced);
    TMemoLines* lines = Form1->memRecv->Lines();
    int done = 0;
    for (const QList<QByteArray>& message : messages) {
        if (sliced)
            lines->Append(message, [&] { ++done; });
        else
            lines->AddStrings(message);
    }
    if (sliced)
        QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    QCOMPARE(done, sliced ? int(messages.size()) : 0);
    const QString shown = Form1->memRecv->Text();
    QVERIFY2(
        shown == text, qPrintable(QStringLiteral("%1 characters, %2 expected").arg(shown.size()).arg(text.size())));
    QVERIFY(longestBlock(Form1->memRecv->document()) <= TSoftBreaks::LongWordChunk);
    // The cursor stands at the start of the last line appended.
    QCOMPARE(Form1->memRecv->TextBetween(Form1->memRecv->textCursor().position(), shown.size() + 1 + 2 * shown.size()),
        text.mid(std::max(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r'))) + 1));
}

void tst_Memos::sendersTakeTurns()
{
    // A flood's backlog is waiting when a friend's message comes: it goes in
    // right after the flood's message that is going in, each whole.
    TMemoLines* lines = Form1->memRecv->Lines();
    const QByteArray long_(100000, 'f');
    for (int i = 0; i < 4; ++i)
        lines->Append({ "flood: ", long_ + QByteArray::number(i) }, {}, "10.0.0.1");
    lines->Append({ "friend: ", "hello" }, {}, "10.0.0.2");
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    QStringList expected;
    for (int i : { 0, -1, 1, 2, 3 }) {
        if (i < 0)
            expected << "friend: "
                     << "hello";
        else
            expected << "flood: " << QString::fromLatin1(long_ + QByteArray::number(i));
    }
    QCOMPARE(Form1->memRecv->Text().split(QLatin1Char('\n')), expected);
}

void tst_Memos::loneCRsAreCopiedAsReceived_data()
{
    // The bytes of one message on the wire, and the rows it shows: a lone CR
    // ends a row as the line's end does. (A lone LF is copied as the line
    // break that it is shown as, which a copy cannot tell from a line's end.)
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("rows");
    const QByteArray edge(TSoftBreaks::LongWordChunk, 'e');
    QTest::newRow("a lone CR inside a line") << QByteArray("a\rb\r\n") << 2;
    QTest::newRow("lone CRs in two lines") << QByteArray("a\rb\r\nc\r\rd\r\n") << 5;
    QTest::newRow("a CR that ends a line, before CR LF") << QByteArray("a\r\r\nb\r\n") << 3;
    QTest::newRow("a CR that starts a line") << QByteArray("x\r\n\rb\r\n") << 3;
    // The last row, empty, does not count.
    QTest::newRow("lines of lone CRs only") << QByteArray("\r\r\r\n\r\r\n") << 4;
    QTest::newRow("a storm of 5,000 lone CRs") << "a" + QByteArray(5000, '\r') + "b\r\n" << 5001;
    QTest::newRow("a lone CR at a long word's pieces") << edge + "\r" + edge + edge + "\r\r" + edge + "\r\n" + edge
            + "\r" + edge + edge + "\r\n" << -1;
}

void tst_Memos::loneCRsAreCopiedAsReceived()
{
    QFETCH(QByteArray, received);
    QFETCH(int, rows);
    const quint16 port = listenOnFreePort();
    QVERIFY(sendMessage(port, received));
    QVERIFY(waitUntil([&] { return !transcript().isEmpty(); }));
    TMemo* memo = Form1->memRecv;
    if (rows >= 0)
        QCOMPARE(memo->Lines()->Count(), 1 + rows);
    memo->selectAll();
    memo->copy();
    const QString copied = QApplication::clipboard()->text();
    const QString header = QStringLiteral("localhost: \n");
    QVERIFY(copied.startsWith(header));
    // The lines back on the wire: each ended by CR LF, lone ones as they came.
    QByteArray back;
    for (const QString& line : copied.mid(header.size()).split(QLatin1Char('\n')))
        back += CodePage::toAnsi(line) + "\r\n";
    QCOMPARE(back, received);
}

void tst_Memos::transcriptSelectionIsTheText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    const QByteArray token = CodePage::toAnsi(longWord(1000000));
    const QByteArray prose = proseLine(1000000).toLatin1();
    QTest::newRow("a token, whole") << token << 0 << int(token.size());
    QTest::newRow("a token, across many blocks") << token << 1000 << 400000;
    QTest::newRow("a token, at block edges") << token << TSoftBreaks::LongWordChunk << 3 * TSoftBreaks::LongWordChunk;
    QTest::newRow("prose, across many blocks") << prose << 7 << 777777;
}

void tst_Memos::transcriptSelectionIsTheText()
{
    QFETCH(QByteArray, line);
    QFETCH(int, from);
    QFETCH(int, to);
    const quint16 port = listenOnFreePort();
    QVERIFY(sendMessage(port, line + "\r\n"));
    QVERIFY(waitUntil([] { return transcript().size() == 2; }, 30000));
    const QString header = QStringLiteral("localhost: \n");
    const QString expected = CodePage::fromAnsi(line).mid(from, to - from);
    TMemo* memo = Form1->memRecv;
    QTextCursor selection(memo->document());
    selection.setPosition(positionOf(memo, int(header.size()) + from));
    selection.setPosition(positionOf(memo, int(header.size()) + to), QTextCursor::KeepAnchor);
    memo->setTextCursor(selection);
    std::unique_ptr<QMimeData> dragged(static_cast<DragSource*>(memo)->createMimeDataFromSelection());
    QCOMPARE(dragged->formats(), QStringList { QStringLiteral("text/plain") });
    QVERIFY2(dragged->text() == expected,
        qPrintable(QStringLiteral("%1 characters, %2 expected: %3")
                       .arg(dragged->text().size())
                       .arg(expected.size())
                       .arg(dragged->text().left(20))));
    QTest::keySequence(memo, QKeySequence::Copy);
    QVERIFY(QApplication::clipboard()->text() == expected);
    memo->selectAll();
    QTest::keySequence(memo, QKeySequence::Copy);
    QVERIFY(QApplication::clipboard()->text() == header + CodePage::fromAnsi(line));
}

void tst_Memos::clearWhileAMessageGoesIn()
{
    // Long messages and a short one wait; the chat is cleared while one of
    // them is half in: it goes with those before it, the rest come whole.
    TMemoLines* lines = Form1->memRecv->Lines();
    const QByteArray token = CodePage::toAnsi(longWord(1000000));
    QList<QList<QByteArray>> messages;
    for (int i = 0; i < 4; ++i)
        messages.append(QList<QByteArray> { "m" + QByteArray::number(i), token });
    messages.append(QList<QByteArray> { "m4", "short" });
    QList<int> done;
    for (int i = 0; i < messages.size(); ++i)
        lines->Append(messages[i], [&done, i] { done.append(i); });
    QVERIFY(waitUntil([&] { return lines->HiddenFrom() >= 0; }, 30000));
    const int half = int(done.size());
    QVERIFY(half < 4);
    QVERIFY(!Form1->memRecv->Text().contains("m" + QString::number(half)));
    Form1->Button4->click();
    QCOMPARE(done.size(), half + 1);
    QCOMPARE(Form1->memRecv->Text(), QString());
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 30000));
    QCOMPARE(done, (QList<int> { 0, 1, 2, 3, 4 }));
    QString rest;
    for (int i = half + 1; i < messages.size(); ++i) {
        for (const QByteArray& line : messages[i])
            rest += (rest.isEmpty() ? QString() : QStringLiteral("\n")) + CodePage::fromAnsi(line);
    }
    QVERIFY(Form1->memRecv->Text() == rest);
}

void tst_Memos::clearingAMillionRows_data()
{
    QTest::addColumn<bool>("goingIn"); // a long message half in at the clear
    QTest::newRow("idle") << false;
    QTest::newRow("while a message goes in") << true;
}

void tst_Memos::clearingAMillionRows()
{
    // The view is empty at once, the old text's memory comes back, a message
    // half in goes with it, and what comes next is bounded as before.
    QFETCH(bool, goingIn);
    TMemo* memo = Form1->memRecv;
    TMemoLines* lines = memo->Lines();
    const qint64 before = rssKiB();
    for (int i = 0; i < 1000; ++i) {
        QList<QByteArray> message { "h: " };
        for (int row = 1; row < 1000; ++row)
            message.append("row " + QByteArray::number(i * 1000 + row).rightJustified(16, '0'));
        lines->AddStrings(message);
    }
    QCOMPARE(memo->document()->blockCount(), 1000000);
    QVERIFY(waitUntil([&] { return memo->verticalScrollBar()->isVisible(); }));
    int done = 0;
    if (goingIn) {
        lines->Append({ "long: ", CodePage::toAnsi(longWord(1000000)) }, [&] { ++done; });
        lines->Append({ "next: ", "whole" }, [&] { ++done; });
        QVERIFY(waitUntil([&] { return lines->HiddenFrom() >= 0; }, 30000));
    }
    const qint64 full = rssKiB();
    Form1->Button4->click();
    QCOMPARE(memo->document()->blockCount(), 1);
    QCOMPARE(memo->Text(), QString());
    QCOMPARE(memo->Lines()->Count(), 0);
    QCOMPARE(done, goingIn ? 1 : 0);
    QVERIFY(waitUntil([&] { return !memo->verticalScrollBar()->isVisible(); }));
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 30000));
    QCOMPARE(memo->Text(), goingIn ? QStringLiteral("next: \nwhole") : QString());
    QCOMPARE(done, goingIn ? 2 : 0);
    const bool returned = waitUntil([&] { return full - rssKiB() >= (full - before) * 9 / 10; }, 30000);
    qInfo("%lld of %lld KiB back", full - rssKiB(), full - before);
    QVERIFY(returned);
    // The bounds count from the fresh document: the oldest whole messages go.
    lines->Clear();
    lines->setBounds(0, 2500);
    QStringList kept;
    for (int i = 0; i < 4; ++i) {
        QList<QByteArray> message { "m" + QByteArray::number(i) + ": " };
        for (int row = 1; row < 1000; ++row)
            message.append(QByteArray::number(i) + "." + QByteArray::number(row));
        lines->Append(message, {});
        if (i >= 2) {
            for (const QByteArray& line : message)
                kept.append(QString::fromLatin1(line));
        }
    }
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 30000));
    QVERIFY(memo->Text() == kept.join(QLatin1Char('\n')));
    QCOMPARE(memo->document()->blockCount(), 2000);
}

void tst_Memos::aCopyIsTheTextAsItWasWhenAsked_data()
{
    // A large copy of the transcript is gathered while the window goes on:
    // messages arrive meanwhile and push the oldest text out of the bound.
    QTest::addColumn<QString>("selection"); // all, or the middle
    QTest::addColumn<QString>("then"); // what happens right after the copy
    QTest::newRow("all, messages arrive") << "all"
                                          << "arrive";
    QTest::newRow("the middle, messages arrive") << "middle"
                                                 << "arrive";
    QTest::newRow("all, a message half in") << "all"
                                            << "half in";
    QTest::newRow("all, the chat cleared") << "all"
                                           << "clear";
}

void tst_Memos::aCopyIsTheTextAsItWasWhenAsked()
{
    QFETCH(QString, selection);
    QFETCH(QString, then);
    TMemo* memo = Form1->memRecv;
    TMemoLines* lines = memo->Lines();
    // Many short rows, so that the copy takes many slices; lines of a few
    // blocks, no-break spaces and lone CRs among them.
    const QByteArray edge(TSoftBreaks::LongWordChunk, 'e');
    for (int i = 0; i < 300; ++i) {
        QList<QByteArray> message { "h" + QByteArray::number(i) + ": ",
            edge + "\xa0" + edge + "\r" + QByteArray::number(i), QByteArray::number(i) + " " + edge + edge + "x" };
        for (int row = 0; row < 1000; ++row)
            message.append(QByteArray::number(i) + "." + QByteArray::number(row));
        lines->AddStrings(message);
    }
    lines->setBounds(3 * 1024 * 1024, 0);
    if (then == QLatin1String("half in")) {
        for (int i = 0; i < 4; ++i)
            lines->Append({ "long: ", CodePage::toAnsi(longWord(1000000)) }, {});
        QVERIFY(waitUntil([&] { return lines->HiddenFrom() >= 0; }, 30000));
    }
    const QString first = memo->document()->firstBlock().text();
    memo->setFocus();
    if (selection == QLatin1String("all")) {
        QTest::keySequence(memo, QKeySequence::SelectAll);
    } else {
        QTextCursor cursor(memo->document());
        cursor.setPosition(1001);
        cursor.setPosition(memo->document()->characterCount() - 100001, QTextCursor::KeepAnchor);
        memo->setTextCursor(cursor);
    }
    const QTextCursor selected = memo->textCursor();
    const QString expected = memo->TextBetween(selected.selectionStart(), selected.selectionEnd());
    QVERIFY(expected.size() > 1000000);
    QTest::keySequence(memo, QKeySequence::Copy);
    const auto* copy = qobject_cast<const TMemoCopy*>(QApplication::clipboard()->mimeData());
    QVERIFY(copy);
    QVERIFY(!copy->whole());
    QCOMPARE(copy->formats(), QStringList { QStringLiteral("text/plain") });
    if (then == QLatin1String("clear"))
        Form1->Button4->click();
    for (int i = 0; i < 20; ++i)
        lines->Append({ "new" + QByteArray::number(i) + ": ", QByteArray(100000, 'n') }, {});
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    QVERIFY(then == QLatin1String("clear") || memo->document()->firstBlock().text() != first);
    QVERIFY(memo->Text().endsWith(QByteArray(100000, 'n')));
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied == expected,
        qPrintable(QStringLiteral("%1 characters, %2 expected").arg(copied.size()).arg(expected.size())));
}

void tst_Memos::aStormOfLoneCRsGoesInSlices()
{
    // Each CR starts a block: a megabyte of them is a million blocks, which
    // must go in a slice at a time, not in one insertion of seconds.
    TMemoLines* lines = Form1->memRecv->Lines();
    lines->Append({ "h: ", QByteArray(300000, '\r') }, {});
    QVERIFY(waitUntil([&] { return lines->HiddenFrom() >= 0 || lines->Queued() == 0; }, 30000));
    QVERIFY(lines->HiddenFrom() >= 0);
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    // Cut at the most one message may hold, the header's row with the rest.
    QCOMPARE(Form1->memRecv->document()->blockCount(), TForm1::MessageBlocks);
}

void tst_Memos::theWindowsTimersRunBetweenSlices()
{
    // Every slice ends an edit of the document. A timer of the window's own
    // (a caret's blink, a probe) gets its turn between any two of them, as
    // it would not were the slices posted events.
    TMemoLines* lines = Form1->memRecv->Lines();
    int editsSinceTick = 0;
    int mostEditsBetweenTicks = 0;
    int edits = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { editsSinceTick = 0; });
    const auto counting = connect(Form1->memRecv->document(), &QTextDocument::contentsChanged, [&] {
        ++edits;
        mostEditsBetweenTicks = std::max(mostEditsBetweenTicks, ++editsSinceTick);
    });
    tick.start(0);
    const int messages = 3;
    for (int i = 0; i < messages; ++i)
        lines->Append({ "h: ", CodePage::toAnsi(longWord(2000000)) }, {});
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    disconnect(counting);
    qInfo("%d edits, at most %d between two ticks", edits, mostEditsBetweenTicks);
    // More edits than messages: the slices of one message had timers between
    // them. How many a message takes is the machine's speed.
    QVERIFY(edits > messages);
    QCOMPARE(mostEditsBetweenTicks, 1);
}

void tst_Memos::theMessageGoingInMakesRoomForItself()
{
    // Two storms never stand in the transcript at once: while the second goes
    // in past the bound, the first goes, so memory holds one bound's worth.
    TMemoLines* lines = Form1->memRecv->Lines();
    QTextDocument* document = Form1->memRecv->document();
    lines->setBounds(0, 100000);
    lines->Append({ "first: ", "kept?" }, {});
    lines->Append({ "storm: ", QByteArray(150000, '\r') }, {});
    lines->Append({ "second: ", QByteArray(150000, '\r') }, {});
    QVERIFY(waitUntil([&] { return document->firstBlock().text() == QLatin1String("second: "); }, 60000));
    QCOMPARE_GE(lines->HiddenFrom(), 0);
    QCOMPARE_LE(document->blockCount(), 150002);
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    QCOMPARE(document->blockCount(), 150002);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("second: "));
    QVERIFY(document->firstBlock().isVisible());
    QVERIFY(document->lastBlock().isVisible());
}

void tst_Memos::aStormShownHoldsLittleMoreThanItsRows()
{
    // Shown at once into an empty transcript, the storm brings the scroll bar
    // up; the rows it re-wraps must not each get a layout of their own.
    constexpr int Rows = 300000;
    TMemoLines* lines = Form1->memRecv->Lines();
    lines->Clear();
    QVERIFY(waitUntil([&] { return !Form1->memRecv->verticalScrollBar()->isVisible(); }));
    const qint64 before = rssKiB();
    lines->Append({ "storm: ", QByteArray(Rows, '\r') }, {});
    QVERIFY(waitUntil([&] { return lines->Queued() == 0; }, 60000));
    QVERIFY(waitUntil([&] { return Form1->memRecv->verticalScrollBar()->isVisible(); }));
    // Drawn at the width the scroll bar leaves: the rows are wrapped anew.
    QVERIFY(paintedWithin(Form1->memRecv->viewport()));
    const double perRow = double(rssKiB() - before) * 1024 / Rows;
    qInfo("%.0f bytes per row", perRow);
    QCOMPARE_LT(perRow, 250.0);
    lines->Clear();
}

void tst_Memos::removedEmptyRowsGoBackToTheHeap()
{
    // Storm after storm through a bounded transcript: what the removed rows
    // held must not pile up.
    constexpr int Rows = 40000;
    TMemoLines* lines = Form1->memRecv->Lines();
    lines->Clear();
    lines->setBounds(0, Rows);
    const auto storms = [&](int count) {
        for (int i = 0; i < count; ++i)
            lines->Append({ "storm: ", QByteArray(Rows, '\r') }, {});
        return waitUntil([&] { return lines->Queued() == 0; }, 120000);
    };
    QVERIFY(storms(10));
    const qint64 before = rssKiB();
    QVERIFY(storms(90));
    const double grownMib = double(rssKiB() - before) / 1024;
    qInfo("%.1f MiB more after 3.6M rows more", grownMib);
    QCOMPARE_LT(grownMib, 5.0);
    lines->Clear();
}

void tst_Memos::aClearedChatsTextGrowsApartFromTheHeap()
{
    // Once a large block is freed (a large chat cleared; glibc heeds those up
    // to 32 MiB), the heap would take the next chat's text, and each doubling
    // of its buffer would copy it.
    QByteArray(24 << 20, 'x').clear();
    TMemoLines* lines = Form1->memRecv->Lines();
    lines->Clear();
    const size_t mappedBefore = mallinfo2().hblkhd;
    lines->AddStrings(QList<QByteArray>(12 * 1024, QByteArray(511, 'a') + ' '));
    QCOMPARE(Form1->memRecv->document()->characterCount(), 12 * 1024 * 513);
    // 6 Mi characters: a 12 MiB buffer at least.
    const double mappedMib = double(mallinfo2().hblkhd - mappedBefore) / (1 << 20);
    qInfo("%.1f MiB more mapped apart", mappedMib);
    QCOMPARE_GE(mappedMib, 12.0);
    lines->Clear();
}

PARLINO_WINDOW_TEST_MAIN(tst_Memos)
#include "tst_memos.moc"
