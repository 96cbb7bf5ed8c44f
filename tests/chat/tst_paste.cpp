#include "codepage.h"
#include "windowtest.h"

#include <QTextDocument>

#include <memory>

using namespace TestSupport;

namespace {

// Lines of prose, some longer than the field is wide, some empty, with line
// breaks of every kind; the text has characters of the default code page only.
QString prose(int size, const QString& lineBreak)
{
    static const char* const words[] = { "окно", "answers", "while", "a", "long", "paste", "goes", "in" };
    QString text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i) {
        text += QString::fromUtf8(words[i * 5 % 8]);
        text += i % 97 == 0 ? lineBreak + (i % 3 == 0 ? lineBreak : QString()) : QStringLiteral(" ");
    }
    text.truncate(size);
    return text;
}

// What the field shows for a text: each line break ends a line.
QString asTyped(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

TMemo* field() { return Form1->memSend; }

bool pasteIsWhole()
{
    return waitUntil([] { return !field()->pasting(); }, 120000);
}

}

class tst_Paste : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        createWindows();
        m_peer = std::make_unique<RawListener>();
        Form1->edtRemoteHost->setText(QStringLiteral("127.0.0.1"));
        Form1->edtRemotePort->setText(QString::number(m_peer->port()));
        field()->setFocus();
    }
    void cleanup()
    {
        destroyWindows();
        m_peer.reset();
    }
    void megabytesGoInWholeAndAreSentAsTheRowsShown_data();
    void megabytesGoInWholeAndAreSentAsTheRowsShown();
    void editsWhileAPasteGoesIn_data();
    void editsWhileAPasteGoesIn();
    void aLargePasteIsNotUndoneAndTheHistoryComesBack();

private:
    std::unique_ptr<RawListener> m_peer;
};

void tst_Paste::megabytesGoInWholeAndAreSentAsTheRowsShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("prose, LF") << prose(3 * 1024 * 1024, QStringLiteral("\n"));
    QTest::newRow("prose, CR LF") << prose(3 * 1024 * 1024, QStringLiteral("\r\n"));
    QTest::newRow("a word without a space") << longWord(2 * 1024 * 1024);
}

void tst_Paste::megabytesGoInWholeAndAreSentAsTheRowsShown()
{
    QFETCH(QString, text);
    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    paste(field(), text);
    // The window answers while it goes in.
    QVERIFY(field()->pasting());
    QVERIFY(pasteIsWhole());
    QVERIFY2(ticks > 1, qPrintable(QString::number(ticks)));
    QCOMPARE(field()->Text(), asTyped(text));
    // The rows shown, on the wire as a send puts them: a blank row with text
    // after it as a space.
    TMemoLines* rows = field()->Lines();
    int last = rows->Count() - 1;
    while (last >= 0 && rows->row(last).isEmpty())
        --last;
    QString joined;
    QByteArray shown;
    for (int i = 0; i < rows->Count(); ++i) {
        joined += rows->row(i);
        shown += (rows->row(i).isEmpty() && i < last ? QByteArray(" ") : rows->Get(i)) + "\r\n";
    }
    QCOMPARE(joined, asTyped(text).remove(QLatin1Char('\n')));
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return m_peer->count() == 1; }, 60000));
    QCOMPARE(m_peer->messages().first(), shown);
    QCOMPARE(field()->Text(), QString());
}

void tst_Paste::editsWhileAPasteGoesIn_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("after"); // what follows the pasted text
    QTest::newRow("keys typed go after it") << "type"
                                            << "xyz";
    QTest::newRow("a second paste goes after it") << "paste"
                                                  << "second paste";
    QTest::newRow("Return and keys go after it") << "return"
                                                 << "\nnext";
    QTest::newRow("a click does not move where the rest goes") << "click"
                                                               << "";
    QTest::newRow("a send sends it whole") << "send"
                                           << "";
}

void tst_Paste::editsWhileAPasteGoesIn()
{
    QFETCH(QString, edit);
    QFETCH(QString, after);
    const QString text = prose(8 * 1024 * 1024, QStringLiteral("\n"));
    QTest::keyClicks(field(), QStringLiteral("before "));
    paste(field(), text);
    QVERIFY(field()->pasting());
    if (edit == QLatin1String("type")) {
        QTest::keyClicks(field(), after);
    } else if (edit == QLatin1String("paste")) {
        paste(field(), after);
    } else if (edit == QLatin1String("return")) {
        QTest::keyClick(field(), Qt::Key_Return);
        QTest::keyClicks(field(), QStringLiteral("next"));
    } else if (edit == QLatin1String("click")) {
        QTest::mouseClick(field()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    } else if (edit == QLatin1String("send")) {
        // What is sent is all that was pasted, the rows as shown once it is in.
        Form1->btnSend->click();
        QVERIFY(!field()->pasting());
        QVERIFY(waitUntil([&] { return m_peer->count() == 1; }, 60000));
        // Blank rows go as spaces: every character, in order, is what counts here.
        const QString sent = CodePage::fromAnsi(m_peer->messages().first()).remove(QLatin1String("\r\n"));
        QCOMPARE(QString(sent).remove(QLatin1Char(' ')),
            QString(QStringLiteral("before ") + text).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')));
        QCOMPARE(field()->Text(), QString());
        return;
    }
    QVERIFY(field()->pasting());
    QVERIFY(pasteIsWhole());
    QCOMPARE(field()->Text(), QStringLiteral("before ") + text + after);
    QCOMPARE(field()->textCursor().position(), field()->document()->characterCount() - 1);
}

void tst_Paste::aLargePasteIsNotUndoneAndTheHistoryComesBack()
{
    QTest::keyClicks(field(), QStringLiteral("typed"));
    QVERIFY(field()->document()->isUndoAvailable());
    const QString text = prose(int(TMemoPaste::UndoLimit) + 1, QStringLiteral("\n"));
    paste(field(), text);
    QVERIFY(pasteIsWhole());
    QVERIFY(!field()->document()->isUndoAvailable());
    QTest::keySequence(field(), QKeySequence::Undo);
    QCOMPARE(field()->Text(), QStringLiteral("typed") + text);
    // Deleted, it cannot come back either; once the text is small the field
    // records edits again.
    QTest::keySequence(field(), QKeySequence::SelectAll);
    QTest::keyClick(field(), Qt::Key_Delete);
    QVERIFY(waitUntil([] { return field()->document()->isUndoRedoEnabled(); }));
    QCOMPARE(field()->Text(), QString());
    QTest::keyClicks(field(), QStringLiteral("again"));
    QTest::keySequence(field(), QKeySequence::Undo);
    QCOMPARE(field()->Text(), QString());
    // A paste under the limit is one step to undo, slices or not.
    const QString smaller = prose(int(TMemoPaste::UndoLimit) / 2, QStringLiteral("\n"));
    paste(field(), smaller);
    QVERIFY(pasteIsWhole());
    QCOMPARE(field()->Text(), smaller);
    QTest::keySequence(field(), QKeySequence::Undo);
    QCOMPARE(field()->Text(), QString());
}

QTEST_MAIN(tst_Paste)
#include "tst_paste.moc"
