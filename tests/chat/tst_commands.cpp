/*
 * Drives the main window's colour, size, clear and help controls with real clicks and key presses,
 * then checks both memos and the components behind them. The colour and help commands block inside
 * click() until their window closes, so whatever ends that window has to be arranged before the
 * click: a handler on Shown for the colour dialogs, timers for the help window. The colour and
 * size tests take their cases from data functions, and one test body serves all rows.
 */
#include "windowtest.h"

#include <QColorDialog>

using namespace TestSupport;

namespace {

// What one run of a colour dialog saw, and how it was ended.
struct DialogRun {
    // Read before the run selects its own colour, so it is the colour the dialog opened with.
    QColor startedOn;
    // Read before addCustom is written, so it shows what earlier runs left for this dialog.
    QColor customZero;
};

// The handler fills run and ends the dialog while click() is still in progress, so the result is
// complete when click() returns. If Shown never came, both colours would stay invalid and the
// callers' comparisons would fail.
DialogRun runColourDialog(
    TButton* button, TColorDialog* component, const QColor& choose, bool confirm, const QColor& addCustom = QColor())
{
    DialogRun run;
    QMetaObject::Connection connection = QObject::connect(component, &TColorDialog::Shown, [&](QWidget* widget) {
        auto* dialog = qobject_cast<QColorDialog*>(widget);
        run.startedOn = dialog->currentColor();
        run.customZero = QColorDialog::customColor(0);
        // The default QColor() is invalid and means that this run leaves the custom colours alone.
        if (addCustom.isValid())
            QColorDialog::setCustomColor(0, addCustom);
        dialog->setCurrentColor(choose);
        if (confirm)
            dialog->accept();
        else
            dialog->reject();
    });
    button->click();
    // The handler refers to locals of this call, and the same component is run again later: left
    // connected, it would write to a dead run.
    QObject::disconnect(connection);
    return run;
}

}

class tst_Commands : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row too, so a colour or size set by one row
    // does not reach the next.
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    void colourDialogs_data();
    void colourDialogs();
    void customColoursStayWithTheirDialog();
    void fontSizeSteps_data();
    void fontSizeSteps();
    void typedSizeIsKeptInRange();
    void clearEmptiesOnlyTheTranscript();
    void helpIsModalAndDefersMessages();
};

void tst_Commands::colourDialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("background");
    QTest::newRow("Цвет Фона") << "Button2" << true;
    QTest::newRow("Цвет шрифта") << "Button3" << false;
}

void tst_Commands::colourDialogs()
{
    QFETCH(QString, button);
    QFETCH(bool, background);
    auto* pressed = Form1->findChild<TButton*>(button);
    TColorDialog* mine = background ? Form1->ColorDialog1 : Form1->ColorDialog2;
    TColorDialog* other = background ? Form1->ColorDialog2 : Form1->ColorDialog1;
    // One body checks both buttons: colourOf reads the property the pressed button sets,
    // otherColourOf the one it must leave as it was.
    auto colourOf = [&](TMemo* memo) { return background ? memo->Color() : memo->FontColor(); };
    auto otherColourOf = [&](TMemo* memo) { return background ? memo->FontColor() : memo->Color(); };
    const QColor untouchedRecv = otherColourOf(Form1->memRecv);
    Form1->memRecv->Lines()->Add("a line already there");

    // The first run starts on black, whatever the memos show.
    DialogRun first = runColourDialog(pressed, mine, QColor(10, 20, 30), true);
    QCOMPARE(first.startedOn, QColor(Qt::black));
    QCOMPARE(colourOf(Form1->memRecv), QColor(10, 20, 30));
    QCOMPARE(colourOf(Form1->memSend), QColor(10, 20, 30));
    QCOMPARE(otherColourOf(Form1->memRecv), untouchedRecv);

    // Cancel changes nothing; the next run starts on the last confirmed colour.
    DialogRun cancelled = runColourDialog(pressed, mine, QColor(200, 0, 0), false);
    QCOMPARE(cancelled.startedOn, QColor(10, 20, 30));
    QCOMPARE(colourOf(Form1->memRecv), QColor(10, 20, 30));
    DialogRun again = runColourDialog(pressed, mine, QColor(1, 2, 3), true);
    QCOMPARE(again.startedOn, QColor(10, 20, 30));
    // The confirmed colour is held by the component, which is where the next run gets its starting
    // colour.
    QCOMPARE(mine->Color, QColor(1, 2, 3));

    // The other dialog still starts on black.
    QCOMPARE(other->Color, QColor(Qt::black));
    // Every dialog is closed, none left open or modal over the window.
    QVERIFY(!QApplication::activeModalWidget());
    for (QWidget* window : QApplication::topLevelWidgets())
        QVERIFY2(window == Form1 || !window->isVisible(), window->metaObject()->className());
}

void tst_Commands::customColoursStayWithTheirDialog()
{
    // Qt keeps one set of custom colours for the whole process, so the slot must read the same
    // after the run as before it.
    const QColor globalBefore = QColorDialog::customColor(0);
    runColourDialog(Form1->Button2, Form1->ColorDialog1, Qt::green, true, QColor(255, 0, 0));
    QCOMPARE(Form1->ColorDialog1->CustomColors[0], QColor(255, 0, 0));
    QCOMPARE(QColorDialog::customColor(0), globalBefore);

    DialogRun other = runColourDialog(Form1->Button3, Form1->ColorDialog2, Qt::blue, true);
    QVERIFY(other.customZero != QColor(255, 0, 0));

    // Custom colours edited in a cancelled run are forgotten.
    runColourDialog(Form1->Button2, Form1->ColorDialog1, Qt::green, false, QColor(0, 0, 255));
    // Opened only to read the slot: it holds the red confirmed in the first run, not the blue of
    // the cancelled one.
    DialogRun next = runColourDialog(Form1->Button2, Form1->ColorDialog1, Qt::green, false);
    QCOMPARE(next.customZero, QColor(255, 0, 0));
}

void tst_Commands::fontSizeSteps_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("notifications");
    QTest::newRow("up from 8") << 8 << int(Qt::Key_Up) << 9 << 1;
    // At either end of the range the key changes nothing, and no notification is sent.
    QTest::newRow("down at 8") << 8 << int(Qt::Key_Down) << 8 << 0;
    QTest::newRow("up at 100") << 100 << int(Qt::Key_Up) << 100 << 0;
    QTest::newRow("down from 100") << 100 << int(Qt::Key_Down) << 99 << 1;
    // A page is ten steps, 8 to 18, but is announced once.
    QTest::newRow("page up") << 8 << int(Qt::Key_PageUp) << 18 << 1;
}

void tst_Commands::fontSizeSteps()
{
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    QFETCH(int, notifications);
    Form1->memRecv->Lines()->Add("text to resize");
    Form1->SpinEdit1->SetValue(start);
    QCOMPARE(Form1->memRecv->FontSize(), start);
    QCOMPARE(Form1->memSend->FontSize(), start);
    int seen = 0;
    // Connected after SetValue, so that setting the start value is not counted. A failing QCOMPARE
    // in here leaves only the lambda, but the test is still marked as failed.
    connect(Form1->SpinEdit1, &TSpinEdit::Changed, this, [&](QObject*, int value) {
        ++seen;
        QCOMPARE(value, Form1->SpinEdit1->Value());
    });
    Form1->SpinEdit1->setFocus();
    QTest::keyClick(Form1->SpinEdit1, Qt::Key(key));
    QCOMPARE(seen, notifications);
    QCOMPARE(Form1->SpinEdit1->Value(), expected);
    for (TMemo* memo : { Form1->memRecv, Form1->memSend }) {
        QCOMPARE(memo->FontSize(), expected);
        QCOMPARE(memo->document()->defaultFont().pointSize(), expected);
    }
}

void tst_Commands::typedSizeIsKeptInRange()
{
    // Return below reaches the default button, which sends: to a peer of our own.
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    QLineEdit* field = Form1->SpinEdit1->findChild<QLineEdit*>();
    Form1->SpinEdit1->setFocus();
    field->selectAll();
    // The number is brought down to 100 without Return or a loss of focus. The 3 further down is
    // checked only after Return, when it has become 8.
    QTest::keyClicks(field, "150");
    QCOMPARE(Form1->SpinEdit1->Value(), 100);
    QCOMPARE(Form1->SpinEdit1->text(), QStringLiteral("100"));
    QCOMPARE(Form1->memSend->FontSize(), 100);
    field->selectAll();
    QTest::keyClicks(field, "3");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(Form1->SpinEdit1->Value(), 8);
    QCOMPARE(Form1->memRecv->FontSize(), 8);
}

void tst_Commands::clearEmptiesOnlyTheTranscript()
{
    Form1->memRecv->Lines()->AddStrings({ "localhost: ", "a" });
    Form1->memSend->setPlainText("draft");
    Form1->memRecv->SetColor(Qt::yellow);
    Form1->memSend->SetColor(Qt::yellow);
    Form1->SpinEdit1->SetValue(12);
    Form1->Button4->click();
    QCOMPARE(Form1->memRecv->toPlainText(), QString());
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("draft"));
    QCOMPARE(Form1->memRecv->Color(), QColor(Qt::yellow));
    QCOMPARE(Form1->memRecv->FontSize(), 12);
    Form1->Button4->click(); // on an empty transcript
    QCOMPARE(Form1->memRecv->toPlainText(), QString());
    Form1->memRecv->Lines()->Add("after");
    // Exactly one line: clearing leaves no empty row ahead of new text.
    QCOMPARE(transcript(), QStringList { "after" });
}

void tst_Commands::helpIsModalAndDefersMessages()
{
    const quint16 port = listenOnFreePort();
    bool modalWhileShown = false;
    // Stays -1 if the timer never looked, which a count of 0 could not tell apart.
    int shownWhileHelpOpen = -1;
    // Run from the event loop, because Button5's click returns only when the help window closes.
    // Both inner timers are therefore set before it: the message goes out at 100 ms and the count
    // is taken at 500 ms, just before Button7 closes the window.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(100, [&] {
            modalWhileShown = Form2->isVisible() && QApplication::activeModalWidget() == Form2;
            sendMessage(port, "while help is open\r\n");
        });
        QTimer::singleShot(500, [&] {
            shownWhileHelpOpen = int(transcript().size());
            Form2->Button7->click();
        });
        Form1->Button5->click();
    });
    // Two lines are the sender's heading and the text, so the message was held back and not lost.
    QVERIFY(waitUntil([] { return transcript().size() == 2; }));
    QVERIFY(modalWhileShown);
    QCOMPARE(shownWhileHelpOpen, 0);
    QVERIFY(!Form2->isVisible());
}

PARLINO_WINDOW_TEST_MAIN(tst_Commands)
#include "tst_commands.moc"
