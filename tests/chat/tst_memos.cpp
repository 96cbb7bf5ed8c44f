#include "codepage.h"
#include "windowtest.h"

#include <QMimeData>
#include <QTextDocument>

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

}

class tst_Memos : public QObject {
    Q_OBJECT
private slots:
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void everyFormatIsTheText_data();
    void everyFormatIsTheText();
    void keysAtSoftBreaks_data();
    void keysAtSoftBreaks();
    void selectCutAndUndoAcrossSoftBreaks();
    void typingAtTheEndOfALongWord();
    void doubleClickSelectsTheWholeWord();
    void typedLineBreaksEndRows_data();
    void typedLineBreaksEndRows();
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

PARLINO_WINDOW_TEST_MAIN(tst_Memos)
#include "tst_memos.moc"
