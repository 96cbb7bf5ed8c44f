/*
 * Tests the main window, Form1, with Qt Test: its layout, fonts, focus order, key handling and the
 * error boxes it raises, and, for markup in captions, Form2 as well. The tests reach the windows
 * through the global pointers Form1, Form2 and Application, act on the real widgets with clicks
 * and key events, and read the result back from the widgets, from a local listener that receives
 * sent messages, or from a helper that answers message boxes. Tables of rows feed the tests that
 * repeat one check over many controls or texts. A test that expects an error box must create its
 * helper before the click, because the click returns only once the box has been answered.
 */
#include "windowtest.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

using namespace TestSupport;

namespace {

// Answers every error box that opens and keeps the text as its label shows
// it: the label's whole text selected, as a user would copy it. Markup that
// the label renders is gone from that text.
class ShownBoxText : public QObject {
public:
    ShownBoxText()
    {
        // The box is answered from a timer because the code that opened it is still waiting inside
        // the box's own event loop, where timers keep firing. On a tick with no message box open,
        // the cast gives null and nothing is recorded.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.append(box->text());
            formats.append(box->textFormat());
            // This is the object name Qt itself gives to the text label of a QMessageBox. If the
            // lookup fails, a placeholder is recorded instead, so the comparison in the test fails
            // with a readable value.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            if (label) {
                // Ctrl+A selects nothing unless the label accepts selection by keyboard, so the
                // flags are set before the key is sent.
                label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
                // A selection can carry a line break as U+2028. Turning it into a newline lets the
                // result be compared with ordinary strings.
                shown.append(label->selectedText().replace(QChar::LineSeparator, u'\n'));
            } else {
                shown.append(QStringLiteral("(no label)"));
            }
            // Closing the box lets the click that raised it return. If it stayed open, the next
            // tick would record the same box again. The box must have an OK button.
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start(10);
    }
    // The three lists grow together, one entry for each answered box, so the same index in each
    // describes the same box. Comparing a whole list with a single entry therefore also checks
    // that exactly one box opened.
    QStringList texts;
    QList<Qt::TextFormat> formats;
    QStringList shown;

private:
    QTimer m_timer;
};

}

class tst_Form1 : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this pair around each test function and each data row, so text, focus and
    // ports changed by one row do not reach the next through the windows.
    void init() { createWindows(); }
    void cleanup() { destroyWindows(); }

    // Qt Test runs these slots in the order of their declaration. A slot whose name ends in _data
    // fills the table for the test of the same name and is not run as a test itself.
    void window();
    void controls_data();
    void controls();
    void labelsFitBeforeTheirNeighbours_data();
    void labelsFitBeforeTheirNeighbours();
    void defaults();
    void memosWrap();
    void tabCycle();
    void returnKey_data();
    void returnKey();
    void defaultLookFollowsTheFocusedButton();
    void focusIsShown_data();
    void focusIsShown();
    void editsRefuseThe32768thCharacter();
    void typingInTheTranscriptChangesNothing();
    void errorBoxText_data();
    void errorBoxText();
    void errorBoxShowsMarkupLiterally_data();
    void errorBoxShowsMarkupLiterally();
    void captionsAreNeverMarkup();
    void noErrorBoxWhileEnding(); // last: the application stays ended
};

void tst_Form1::window()
{
    const QSize clientArea(649, 505);
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Parlino"));
    QCOMPARE(Form1->size(), clientArea);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(Form1->minimumSize(), clientArea);
    QCOMPARE(Form1->maximumSize(), clientArea);
    const Qt::WindowFlags flags = Form1->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // The centre is taken from the full screen, not from the area left free by task bars. Each
    // half is rounded down before the subtraction: on a screen 1920 wide, x is 960 - 324 = 636,
    // while (1920 - 649) / 2 would give 635.
    const QRect screen = Form1->screen()->geometry();
    QCOMPARE(Form1->geometry().topLeft(),
        QPoint(screen.width() / 2 - clientArea.width() / 2, screen.height() / 2 - clientArea.height() / 2));
    QVERIFY(Form1->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QCOMPARE(QApplication::activeWindow(), Form1);
    QVERIFY(!Form2->isVisible());
    // When the environment asks for a font DPI, this proves that the run really uses it. Otherwise
    // the font size checks in controls() could pass without having tried that DPI.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI"))
        QCOMPARE(Form1->logicalDpiY(), qEnvironmentVariableIntValue("QT_FONT_DPI"));
}

void tst_Form1::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("inWindow");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QColor>("colour");

    // The window's layout, written here once and apart from Form1.ui, so that
    // a description edited by mistake fails here; tests/e2e click where the
    // description puts the controls.
    const QColor black(Qt::black), blue(Qt::blue), red(Qt::red);
    // Rectangles are in Form1's coordinates, whatever the parent. Panel2, for example, stands at
    // (520, 432) here although its parent Panel1 starts at (-8, 440), so inside that parent it
    // lies at (528, -8).
    auto row = [](const char* name, const char* parent, QRect r, const QString& caption, QColor colour) {
        QTest::newRow(name) << QString(name) << QString(parent) << r << caption << colour;
    };
    row("memRecv", "Form1", { 8, 61, 633, 372 }, "", black);
    row("memSend", "Panel1", { 8, 440, 505, 57 }, "", black);
    row("btnSend", "Panel2", { 520, 441, 121, 24 }, "Ляпнуть", black);
    row("Button1", "Panel2", { 520, 472, 121, 24 }, "Выход", black);
    row("edtRemoteHost", "Panel3", { 71, 3, 130, 21 }, "169.254.0.1", blue);
    row("edtRemotePort", "Panel3", { 333, 3, 52, 21 }, "566", red);
    row("edtLocalPort", "Panel3", { 470, 3, 52, 21 }, "566", red);
    row("btnActivateServer", "Panel3", { 530, 3, 111, 21 }, "Применить", black);
    row("Button2", "Panel3", { 8, 31, 89, 21 }, "Цвет Фона", black);
    row("Button3", "Panel3", { 104, 31, 97, 21 }, "Цвет шрифта", black);
    row("SpinEdit1", "Panel3", { 333, 31, 52, 21 }, "8", black);
    row("Button5", "Panel3", { 400, 32, 123, 21 }, "Помощь", black);
    row("Button4", "Panel3", { 530, 32, 111, 21 }, "Очистить Чат", black);
    // A width of -1 means that controls() skips the width check. A label's width follows its
    // caption and font, and labelsFitBeforeTheirNeighbours() checks it instead.
    row("Label1", "Panel3", { 10, 7, -1, 13 }, "IP Адрес:", black);
    row("Label2", "Panel3", { 216, 7, -1, 13 }, "Порт Собеседника:", black);
    row("Label3", "Panel3", { 402, 7, -1, 13 }, "Ваш Порт:", black);
    row("Label6", "Panel3", { 232, 34, -1, 13 }, "Размер шрифта:", black);
    // An invalid colour marks a control without text. The test then stops after the position, size
    // and empty caption, before it looks at colours and fonts.
    row("Panel1", "Form1", { -8, 440, 649, 57 }, "", QColor());
    row("Panel2", "Panel1", { 520, 432, 121, 103 }, "", QColor());
    row("Panel3", "Form1", { 0, 0, 649, 57 }, "", QColor());
}

void tst_Form1::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, inWindow);
    QFETCH(QString, caption);
    QFETCH(QColor, colour);

    auto* control = Form1->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    // Mapping the control's origin to the window adds up the offsets of its parents, so a panel
    // that moves is noticed through the controls on it too.
    QCOMPARE(control->mapTo(Form1, QPoint(0, 0)), inWindow.topLeft());
    if (inWindow.width() >= 0)
        QCOMPARE(control->width(), inWindow.width());
    QCOMPARE(control->height(), inWindow.height());

    // Each kind of widget draws its text with its own palette role, so the role is chosen along
    // with the text. Labels keep WindowText. A panel matches none of the casts and leaves the
    // string empty, as its row expects.
    QString shown;
    QPalette::ColorRole role = QPalette::WindowText;
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        shown = button->text();
        role = QPalette::ButtonText;
        // The caption fits inside the button's face.
        QVERIFY2(button->fontMetrics().horizontalAdvance(shown) + 8 <= button->width(), qPrintable(name));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        shown = label->text();
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        shown = edit->text();
        role = QPalette::Text;
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        shown = spin->text();
        role = QPalette::Text;
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        shown = memo->toPlainText();
        role = QPalette::Text;
    }
    QCOMPARE(shown, caption);
    if (!colour.isValid())
        return; // panels show no text
    QCOMPARE(control->palette().color(role), colour);
    const QFont font = control->font();
    QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
    QVERIFY(font.bold());
    // The window's fonts are pixel sizes, whatever the font DPI; the memos'
    // size is the spin edit's, in points.
    const bool memo = qobject_cast<QPlainTextEdit*>(control);
    // At 96 DPI a memo's 8 points are 10.67 pixels, rounded to 11, the same as the other controls.
    // At 144 DPI the memo must have 16 pixels while the others stay at 11, so the two rules can
    // only be told apart at another DPI. QFontInfo reports the font actually in use, not the one
    // requested.
    QCOMPARE(QFontInfo(font).pixelSize(), memo ? qRound(8 * control->logicalDpiY() / 72.0) : 11);
    QVERIFY(control->fontMetrics().height() <= control->height());
}

void tst_Form1::labelsFitBeforeTheirNeighbours_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("neighbour");
    QTest::newRow("IP Адрес") << "Label1"
                              << "edtRemoteHost";
    QTest::newRow("Порт Собеседника") << "Label2"
                                      << "edtRemotePort";
    QTest::newRow("Ваш Порт") << "Label3"
                              << "edtLocalPort";
    QTest::newRow("Размер шрифта") << "Label6"
                                   << "SpinEdit1";
}

void tst_Form1::labelsFitBeforeTheirNeighbours()
{
    QFETCH(QString, label);
    QFETCH(QString, neighbour);
    auto* caption = Form1->findChild<QLabel*>(label);
    auto* next = Form1->findChild<QWidget*>(neighbour);
    QCOMPARE(caption->width(), caption->sizeHint().width());
    QVERIFY(caption->fontMetrics().horizontalAdvance(caption->text()) <= caption->width());
    // Both geometries are relative to the same parent, Panel3, so they can be compared directly.
    // QRect::right() is the last column inside the rectangle: Label1 starts at 10 and its edit at
    // 71, so the label may be up to 61 pixels wide, touching the edit but not covering it.
    QVERIFY(caption->geometry().right() < next->geometry().left());
}

void tst_Form1::defaults()
{
    QCOMPARE(Form1->SpinEdit1->minimum(), 8);
    QCOMPARE(Form1->SpinEdit1->maximum(), 100);
    QCOMPARE(Form1->SpinEdit1->Value(), 8);
    QCOMPARE(Form1->SpinEdit1->singleStep(), 1);
    QVERIFY(!Form1->SpinEdit1->wrapping());
    QVERIFY(Form1->btnSend->isDefault());
    // Only one button may be the default at the start, since that is the one that Return in an
    // edit presses, as returnKey() relies on.
    for (QPushButton* button : Form1->findChildren<QPushButton*>()) {
        if (button != Form1->btnSend)
            QVERIFY(!button->isDefault());
    }
    for (QLineEdit* edit : { Form1->edtRemoteHost, Form1->edtRemotePort, Form1->edtLocalPort })
        QCOMPARE(edit->maxLength(), 32767);
    QVERIFY(Form1->memRecv->isReadOnly());
    QVERIFY(!Form1->memSend->isReadOnly());
    QCOMPARE(Form1->memRecv->toPlainText(), QString());
    QCOMPARE(Form1->memSend->toPlainText(), QString());
    QCOMPARE(Form1->memRecv->Color(), Form1->palette().color(QPalette::Base));
}

void tst_Form1::memosWrap()
{
    // The text is "word0 word1 ... word79" with single spaces, 549 characters once the last space
    // is gone. That length later separates the part that must break at spaces from the long word
    // after it.
    QString words;
    for (int i = 0; i < 80; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    words.chop(1);
    for (TMemo* memo : { Form1->memRecv, Form1->memSend }) {
        const QString name = memo->objectName();
        QVERIFY2(!memo->verticalScrollBar()->isVisible(), qPrintable(name));
        // A long line breaks at white space within the memo's width: the memo never scrolls sideways.
        memo->setPlainText(words + QLatin1Char(' ') + longWord(400));
        // The layout may not be done when setPlainText() returns, so the test waits until the
        // first block has more than one line before it reads them.
        QVERIFY(waitUntil([&] { return memo->document()->firstBlock().layout()->lineCount() > 1; }));
        const QTextBlock block = memo->document()->firstBlock();
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QVERIFY2(line.naturalTextWidth() <= memo->viewport()->width(), qPrintable(name));
            // This is the position just past the line's last character, and a space at the break
            // belongs to the line it ends. Lines ending before position 549 must therefore end in
            // a space. Later lines are exempt, because a word wider than the memo has to break
            // somewhere inside.
            const int end = line.textStart() + line.textLength();
            if (end < words.size())
                QVERIFY2(block.text().at(end - 1) == QLatin1Char(' '),
                    qPrintable(name + ": " + block.text().mid(line.textStart(), line.textLength())));
        }
        QVERIFY2(!memo->horizontalScrollBar()->isVisible(), qPrintable(name));
        // A scroll bar can be hidden while the text still runs past the edge. A maximum of 0 shows
        // that there is nothing to scroll to.
        QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
        // The vertical scroll bar comes with text taller than the memo.
        memo->setPlainText(QStringLiteral("row\n").repeated(100));
        QVERIFY2(waitUntil([&] { return memo->verticalScrollBar()->isVisible(); }), qPrintable(name));
    }
}

void tst_Form1::tabCycle()
{
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    QCOMPARE(QApplication::focusWidget(), Form1->memRecv);
    // The cycle starts in memRecv and its 13 stops end there again, which shows that the ring is
    // closed. The order is not the order on screen: SpinEdit1 comes before Button2 and Button3,
    // which stand to its left.
    const QStringList expected { "memSend", "btnSend", "Button1", "edtRemoteHost", "edtRemotePort", "edtLocalPort",
        "btnActivateServer", "SpinEdit1", "Button2", "Button3", "Button4", "Button5", "memRecv" };
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The key goes to whatever has the focus now, so each step depends on the one before. A
        // memo that took Tab as text would keep the focus, and its name would turn up twice in a
        // row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // The spin edit's text field has the focus for it.
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentWidget();
        visited << (focus ? focus->objectName() : QString());
    }
    QCOMPARE(visited, expected);
}

void tst_Form1::returnKey_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("sent"); // by Return, then Enter
    // Return in an edit or in the spin edit presses the default button, so the two keys make two
    // sends. In a memo they send nothing: memSend takes them as line breaks and memRecv ignores
    // them.
    QTest::newRow("edtRemoteHost") << "edtRemoteHost" << 2;
    QTest::newRow("edtRemotePort") << "edtRemotePort" << 2;
    QTest::newRow("edtLocalPort") << "edtLocalPort" << 2;
    QTest::newRow("SpinEdit1") << "SpinEdit1" << 2;
    QTest::newRow("memSend") << "memSend" << 0;
    QTest::newRow("memRecv") << "memRecv" << 0;
    // A focused button takes the keys itself.
    QTest::newRow("Ляпнуть") << "btnSend" << 2;
    QTest::newRow("Выход") << "Button1" << 0;
    QTest::newRow("Применить") << "btnActivateServer" << 0;
    QTest::newRow("Очистить Чат") << "Button4" << 0;
}

void tst_Form1::returnKey()
{
    QFETCH(QString, control);
    QFETCH(int, sent);
    // Messages go to a listener on this machine. Its address and port must be in the edits before
    // the keys are pressed, because those keys may send at once.
    RawListener peer;
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    listenOnFreePort();
    // One line in the transcript lets the checks below tell a transcript left alone from one that
    // "Очистить Чат" has emptied.
    Form1->memRecv->Lines()->Add("earlier");
    Form1->memSend->setPlainText("x");
    // With the cursor at the end, the line breaks come after the "x", giving "x\n\n".
    Form1->memSend->moveCursor(QTextCursor::End);
    auto* widget = Form1->findChild<QWidget*>(control);
    widget->setFocus();
    QWidget* target = QApplication::focusWidget(); // the spin edit's text field
    QTest::keyClick(target, Qt::Key_Return);
    QTest::keyClick(target, Qt::Key_Enter);
    if (control == "memSend")
        QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("x\n\n"));
    if (control == "memRecv" || control == "btnActivateServer")
        QCOMPARE(transcript(), QStringList { "earlier" });
    if (control == "Button4")
        QCOMPARE(transcript(), QStringList());
    // The window is only hidden here and its widgets must still exist, because the rest of the
    // test sends through them.
    if (control == "Button1")
        QVERIFY(!Form1->isVisible());
    // A send of the test's own: the peer takes connections in turn, so once
    // it has this one it has every one the keys made.
    Form1->memSend->setPlainText("after the keys");
    Form1->btnSend->click();
    QVERIFY(waitUntil([&] { return peer.count() > sent; }));
    QCOMPARE(peer.count(), sent + 1);
    // The wait above ends as soon as the count passes the expected number, and a stray send by the
    // keys could cause that too. With 0 expected and one stray send, the count would be 1 and look
    // right, but the last message would not be this one.
    QCOMPARE(peer.messages().last(), QByteArray("after the keys\r\n"));
}

void tst_Form1::defaultLookFollowsTheFocusedButton()
{
    // Collecting the names of all default buttons, instead of asking one button, also catches two
    // buttons looking default at once.
    auto looksDefault = [] {
        QStringList names;
        for (QPushButton* button : Form1->findChildren<QPushButton*>()) {
            if (button->isDefault())
                names << button->objectName();
        }
        return names;
    };
    QCOMPARE(looksDefault(), QStringList { "btnSend" });
    Form1->Button1->setFocus(Qt::TabFocusReason);
    QCOMPARE(looksDefault(), QStringList { "Button1" });
    Form1->Button4->setFocus(Qt::MouseFocusReason);
    QCOMPARE(looksDefault(), QStringList { "Button4" });
    Form1->edtRemotePort->setFocus();
    QCOMPARE(looksDefault(), QStringList { "btnSend" });
    // Going from a button to a memo must give the default look back to btnSend, just as going to
    // an edit does.
    Form1->Button2->setFocus();
    Form1->memSend->setFocus();
    QCOMPARE(looksDefault(), QStringList { "btnSend" });
}

void tst_Form1::focusIsShown_data()
{
    QTest::addColumn<QString>("control");
    // edtLocalPort cannot be a row, because focusIsShown() parks the focus there to take the
    // picture without it.
    for (const char* name : { "memRecv", "memSend", "btnSend", "Button1", "edtRemoteHost", "SpinEdit1",
             "btnActivateServer", "Button2", "Button3", "Button4", "Button5" })
        QTest::newRow(name) << name;
}

// A focused control looks different from the same control without the focus,
// however the focus came: a caret in the memos and edits, a frame on buttons.
// Without the focus "Ляпнуть" looks default, as the focus in an edit leaves it.
void tst_Form1::focusIsShown()
{
    QFETCH(QString, control);
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0); // a caret that does not blink
    auto* widget = Form1->findChild<QWidget*>(control);
    Form1->edtLocalPort->setFocus(Qt::MouseFocusReason);
    QVERIFY(widget != QApplication::focusWidget());
    QCOMPARE(Form1->btnSend->isDefault(), true);
    const QImage without = widget->grab().toImage();
    widget->setFocus(Qt::MouseFocusReason);
    QVERIFY(widget->hasFocus() || widget->focusProxy());
    const QImage with = widget->grab().toImage();
    // The flash time belongs to the whole application, so it is put back before the final check,
    // which leaves the function at once if it fails.
    QApplication::setCursorFlashTime(flashTime);
    QVERIFY(with != without);
}

void tst_Form1::editsRefuseThe32768thCharacter()
{
    // The text starts one character short of the limit of 32767. The "b" fills the last place and
    // the "c" is refused, so the text must end in "ab".
    Form1->edtRemoteHost->setText(QString(32766, 'a'));
    Form1->edtRemoteHost->setFocus();
    Form1->edtRemoteHost->end(false);
    QTest::keyClicks(Form1->edtRemoteHost, "bc");
    QCOMPARE(Form1->edtRemoteHost->text().size(), 32767);
    QVERIFY(Form1->edtRemoteHost->text().endsWith("ab"));
}

void tst_Form1::typingInTheTranscriptChangesNothing()
{
    Form1->memRecv->setFocus();
    QTest::keyClicks(Form1->memRecv, "hello");
    // Backspace is tried as well as letters. It could not hide letters that were accepted: of
    // "hello" it would remove one and leave "hell".
    QTest::keyClick(Form1->memRecv, Qt::Key_Backspace);
    QCOMPARE(Form1->memRecv->toPlainText(), QString());
}

void tst_Form1::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows divide at the code of the full stop, 46. Endings above it, such as digits, letters
    // of both scripts, ":" and "?", get a full stop added. Endings at or below it, which are ".",
    // "!", ")", "-" and the space, stay as they are, and so does an empty message.
    QTest::newRow("letter") << "'abc' is not a valid integer value"
                            << "'abc' is not a valid integer value.";
    QTest::newRow("digit") << "port 5"
                           << "port 5.";
    QTest::newRow("question mark") << "why?"
                                   << "why?.";
    QTest::newRow("colon") << "see:"
                           << "see:.";
    QTest::newRow("Cyrillic letter") << "ошибка"
                                     << "ошибка.";
    QTest::newRow("full stop") << "done."
                               << "done.";
    QTest::newRow("exclamation mark") << "stop!"
                                      << "stop!";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("hyphen") << "x-"
                            << "x-";
    QTest::newRow("space") << "x "
                           << "x ";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_Form1::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ErrorBoxText(message), shown);
}

void tst_Form1::errorBoxShowsMarkupLiterally_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("portText");
    // Besides whole tags, the texts include unclosed tags, a comment and entities such as
    // "&lt;b&gt;", which a rich text label would turn into other characters even though no tag is
    // present. Each text is tried in both port edits, giving 24 rows.
    const QStringList texts { "<i>x", "<b>56</b><br>6", "<font color=red>5</font>", "<a href=\"http://x/\">y</a>",
        "<img src=\"x.png\">", "<h1>1</h1>", "<p>1<p>2", "&lt;b&gt;", "&amp;<b>1</b>", "<!-- x -->5", "<tt>5 ", "<s>" };
    for (const char* edit : { "edtLocalPort", "edtRemotePort" }) {
        for (const QString& text : texts)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(edit, text))) << QString(edit) << text;
    }
}

void tst_Form1::errorBoxShowsMarkupLiterally()
{
    QFETCH(QString, edit);
    QFETCH(QString, portText);
    RawListener peer; // a send goes nowhere else
    Form1->edtRemoteHost->setText("127.0.0.1");
    Form1->edtRemotePort->setText(QString::number(peer.port()));
    Form1->memSend->setPlainText("kept");
    ShownBoxText boxes;
    // A bad port is reported along two paths: the local port when it is applied, the remote port
    // when a message is sent. The remote edit holds the listener's valid port until the second
    // path overwrites it.
    if (edit == "edtLocalPort") {
        Form1->edtLocalPort->setText(portText);
        Form1->btnActivateServer->click(); // "Применить"
    } else {
        Form1->edtRemotePort->setText(portText);
        Form1->btnSend->click(); // "Ляпнуть"
    }
    const QString message = QStringLiteral("'%1' is not a valid integer value.").arg(portText);
    QCOMPARE(boxes.texts, QStringList { message });
    // This comparison shows what the user sees. For "<i>x", a label that rendered markup would
    // show 'x' without the tag, while the box's own text would still contain it.
    QCOMPARE(boxes.shown, QStringList { message });
    QCOMPARE(boxes.formats, QList<Qt::TextFormat> { Qt::PlainText });
    // A send that fails on the port must leave the typed message in place and must not connect, so
    // the user can correct the port and send again.
    QCOMPARE(Form1->memSend->toPlainText(), QStringLiteral("kept"));
    QCOMPARE(peer.count(), 0);
}

void tst_Form1::captionsAreNeverMarkup()
{
    // No label of either window reads its text as markup, and none of their
    // widgets has a tooltip, status tip or "what's this" text that might.
    for (QWidget* window : { static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2) }) {
        // findChildren() does not return the window itself, so it is appended to have its own
        // tooltip and other texts checked too.
        const QList<QWidget*> widgets = window->findChildren<QWidget*>() << window;
        for (QWidget* widget : widgets) {
            // A QLabel by default guesses from its text whether it is markup. Plain text therefore
            // has to be set on each label, even where today's caption contains none.
            if (auto* label = qobject_cast<QLabel*>(widget))
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
            QVERIFY2(widget->toolTip().isEmpty(), qPrintable(widget->objectName()));
            QVERIFY2(widget->statusTip().isEmpty(), qPrintable(widget->objectName()));
            QVERIFY2(widget->whatsThis().isEmpty(), qPrintable(widget->objectName()));
        }
    }
}

void tst_Form1::noErrorBoxWhileEnding()
{
    BoxCatcher boxes;
    // The first bad port proves that a box does open in this setup. Without that, a count that
    // stays the same after Terminate() would prove nothing.
    Form1->edtLocalPort->setText("abc");
    Form1->btnActivateServer->click();
    QCOMPARE(boxes.texts.size(), 1);
    Application->Terminate(); // as closing the main window does
    QVERIFY(Application->Terminated());
    // The same mistake is made again after the end was requested. The count must stay at 1, so the
    // error is dropped without a box that someone would have to answer.
    Form1->edtLocalPort->setText("def");
    Form1->btnActivateServer->click();
    QCOMPARE(boxes.texts.size(), 1);
}

// The .moc file is included below because the class with Q_OBJECT is defined in this source file,
// not in a header, so moc's code must be compiled together with it.
PARLINO_WINDOW_TEST_MAIN(tst_Form1)
#include "tst_form1.moc"
