/*
 * Checks that the text interface a memo offers to assistive tools agrees with the memo's own text,
 * whatever blocks the document is split into. compareWithText works out each expected line from
 * the plain text and compares it with the interface's answer. One test applies it to messages
 * received over a socket, the other after each of a series of appends, pastes, keystrokes and
 * deletions. Both work on windows created anew for each test.
 */
#include "windowtest.h"

#include <QAccessible>
#include <QTextDocument>

using namespace TestSupport;

namespace {

QAccessibleTextInterface* textOf(TMemo* memo)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(memo);
    return accessible ? accessible->textInterface() : nullptr;
}

// A screen reader's text is the memo's text, and each line of it the line
// as received or typed, with the break that ends it.
void compareWithText(TMemo* memo, const QList<int>& offsets)
{
    QAccessibleTextInterface* text = textOf(memo);
    QVERIFY(text);
    const QString expected = memo->Text();
    QCOMPARE(text->characterCount(), int(expected.size()));
    QCOMPARE(text->text(0, text->characterCount()), expected);
    for (int offset : offsets) {
        // Callers may pass fixed offsets whatever the length; for an empty text only the count and
        // the whole text are compared.
        if (offset >= expected.size())
            continue;
        int start = -1;
        int end = -1;
        const QString line = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        // The expected line runs from after the previous break to just past its own, so a break
        // belongs to the line it ends: in "ab\ncd", offsets 0 to 2 all give "ab\n". A last line
        // without a break stops at the text's end.
        int from = offset;
        while (from > 0 && expected.at(from - 1) != QLatin1Char('\n') && expected.at(from - 1) != QLatin1Char('\r'))
            --from;
        int to = offset;
        while (to < expected.size() && expected.at(to) != QLatin1Char('\n') && expected.at(to) != QLatin1Char('\r'))
            ++to;
        to = std::min(int(expected.size()), to + 1);
        QCOMPARE(start, from);
        QCOMPARE(end, to);
        QCOMPARE(line, expected.mid(from, to - from));
        // 700 characters exceed LongWordChunk, so inside a long enough word the range has to cross
        // a soft break.
        QCOMPARE(text->text(offset, std::min(offset + 700, int(expected.size()))), expected.mid(offset, 700));
    }
}

QByteArray wordsLine(int length)
{
    QByteArray line;
    for (int i = 0; line.size() < length; ++i)
        line += QByteArray("word") + QByteArray::number(i % 10) + ' ';
    // Cuts to the exact length and ends on a letter, never a space: for 10, "word0 word1 " becomes
    // "word0 wor" and then "word0 wore".
    line.truncate(length - 1);
    return line + 'e';
}

}

class tst_AccessibleText : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        createWindows();
        // Nothing here sends; were it to, it would reach no one.
        Form1->edtRemoteHost->setText(QStringLiteral("127.0.0.1"));
        Form1->edtRemotePort->setText(QString::number(freePort()));
    }
    void cleanup()
    {
        // Undoes the activation made by theTextFollowsEdits, so that it does not last into the
        // next test.
        QAccessible::setActive(false);
        destroyWindows();
    }
    void aReceivedLineIsOneLine_data();
    void aReceivedLineIsOneLine();
    void theTextFollowsEdits();
};

void tst_AccessibleText::aReceivedLineIsOneLine_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("longest");
    QTest::newRow("200,001 characters of words") << wordsLine(200001) + "\r\nnext\r\n" << 200001;
    QTest::newRow("a word of 3,001 characters") << QByteArray(3001, 'w') + "\r\nshort\r\n" << 3001;
    QTest::newRow("lone CRs inside a line") << QByteArray("one\rtwo\r\rthree\r\n") + QByteArray(1500, 'x') + "\r\n"
                                            << 1500;
}

void tst_AccessibleText::aReceivedLineIsOneLine()
{
    QFETCH(QByteArray, received);
    QFETCH(int, longest);
    const quint16 port = listenOnFreePort();
    QVERIFY(sendMessage(port, received));
    // The memo may take lines in over several turns of the event loop, so an empty queue and a
    // shown text are both awaited.
    QVERIFY2(waitUntil([] { return Form1->memRecv->Lines()->Queued() == 0 && !transcript().isEmpty(); }, 30000),
        qPrintable(Form1->memRecv->Text().left(80)));
    const int length = int(Form1->memRecv->Text().size());
    compareWithText(Form1->memRecv, { 0, 5, 12, 13, 600, length / 2, length - 2, length - 1 });
    int start = 0;
    int end = 0;
    // The ending break is stripped before measuring. In the row with lone CRs the line found is
    // "one", hence 3 instead of the longest line's length.
    const QString line = textOf(Form1->memRecv)->textAtOffset(13, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(QString(line).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).size(),
        received.startsWith("one") ? 3 : longest);
}

// Kept edit by edit while a reader listens: messages appended and taken off
// the top at the transcript's bound, and typing and deleting amid soft breaks.
void tst_AccessibleText::theTextFollowsEdits()
{
    QAccessible::setActive(true);
    TMemo* transcriptMemo = Form1->memRecv;
    compareWithText(transcriptMemo, { 0 });
    // The first five messages come to about 18,100 characters and the sixth brings the sum to
    // about 24,700, past this bound, so the later rounds also cover removal.
    transcriptMemo->Lines()->setBounds(20000, 0);
    for (int i = 0; i < 12; ++i) {
        transcriptMemo->Lines()->AddStrings(
            { "localhost: ", wordsLine(1000 + 700 * i), QByteArray(600 + 300 * i, char('a' + i)), "short" });
        const int length = int(transcriptMemo->Text().size());
        compareWithText(transcriptMemo, { 0, 1, length / 3, length / 2, length - 1 });
    }
    TMemo* field = Form1->memSend;
    field->setFocus();
    // Both words are longer than LongWordChunk, and offsets 511 to 513 lie round the first
    // multiple of it.
    paste(field, longWord(3000) + QStringLiteral("\n") + longWord(1200));
    QVERIFY(waitUntil([&] { return !field->pasting(); }));
    compareWithText(field, { 0, 511, 512, 513, 1500, 3001, 3500 });
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(700);
    field->setTextCursor(cursor);
    QTest::keyClicks(field, QStringLiteral("typed"));
    compareWithText(field, { 0, 700, 1400, 3005 });
    // The cursor was set by document position, where a soft break takes up one place, while the
    // interface counts characters of the text. The expected place is therefore looked up in the
    // text, plus 5 for the length of "typed".
    QCOMPARE(textOf(field)->cursorPosition(), field->Text().indexOf(QLatin1String("typed")) + 5);
    // 600 deletions in a row are more than one block of the long word can hold, so they run across
    // a soft break.
    for (int i = 0; i < 600; ++i)
        QTest::keyClick(field, Qt::Key_Backspace);
    compareWithText(field, { 0, 100, 1000, 2000 });
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keyClick(field, Qt::Key_Delete);
    compareWithText(field, { 0 });
}

PARLINO_WINDOW_TEST_MAIN(tst_AccessibleText)
#include "tst_accessibletext.moc"
