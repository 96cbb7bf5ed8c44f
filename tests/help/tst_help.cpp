/*
 * Checks the help window Form2: its fixed layout and texts, the buttons that switch between its
 * six memos, and how a showing begins and ends. The windows are made once and shared by the tests,
 * so a section chosen in one test is still there in the next unless that test picks its own. Tests
 * that need the window open go through showHelp, whose step runs inside the modal loop and must
 * close the window for the call to return. They note what they see during the showing and compare
 * it afterwards.
 */
#include "windowtest.h"

#include <QScrollBar>

using namespace TestSupport;

namespace {

// The help window's client area; its controls are in controls_data(). Written
// here apart from Form2.ui, so that a description edited by mistake fails here.
const QSize clientArea(448, 305);

// The one memo not hidden within Form2, or null when there is none or more than one, so a switch
// that leaves the old section showing fails too.
TMemo* visibleSection()
{
    TMemo* shown = nullptr;
    for (TMemo* memo : { Form2->Memo1, Form2->Memo2, Form2->Memo3, Form2->Memo4, Form2->Memo5, Form2->Memo6 }) {
        // isVisibleTo leaves the state of Form2 itself out, so this also answers after the window
        // has closed.
        if (memo->isVisibleTo(Form2)) {
            if (shown)
                return nullptr;
            shown = memo;
        }
    }
    return shown;
}

// Shows the help modally, runs the step inside it, and yields the modal result.
int showHelp(const std::function<void()>& inside)
{
    // Queued before ShowModal, which blocks: the timer fires from the modal event loop, once the
    // window is being shown.
    QTimer::singleShot(0, [&] {
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        inside();
    });
    return Form2->ShowModal();
}

}

class tst_Help : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { createWindows(); }
    void cleanupTestCase() { destroyWindows(); }

    void window();
    void controls_data();
    void controls();
    void texts_data();
    void texts();
    void sections_data();
    void sections();
    void firstShowingCentredWithContents();
    void sectionAndPlaceKeptAcrossShowings();
    void okAndCloseBoxEndWithCancel_data();
    void okAndCloseBoxEndWithCancel();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
};

void tst_Help::window()
{
    QCOMPARE(Form2->windowTitle(), QStringLiteral("Помощь по Parlino"));
    QCOMPARE(Form2->size(), clientArea);
    // Equal limits mean that the user cannot resize the window.
    QCOMPARE(Form2->minimumSize(), Form2->maximumSize());
    const Qt::WindowFlags flags = Form2->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(QFontInfo(Form2->font()).pixelSize(), 11);
    QCOMPARE(Form2->font().family(), QStringLiteral("Microsoft Sans Serif"));
    // The window is hidden between showings; creating it must not show it.
    QVERIFY(!Form2->isVisible());
}

void tst_Help::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    auto row = [](const char* name, QRect r, const QString& caption) {
        QTest::newRow(name) << QString(name) << r << caption;
    };
    row("Button6", { 8, 8, 137, 25 }, "Оглавление");
    row("Bevel1", { 8, 32, 137, 10 }, "");
    row("Button1", { 8, 48, 137, 25 }, "Соединение по IP");
    row("Button2", { 8, 80, 137, 25 }, "Установка Портов");
    row("Button3", { 8, 112, 137, 25 }, "Настройки Чата");
    row("Button4", { 8, 144, 137, 25 }, "О программе...");
    row("Button5", { 8, 176, 137, 25 }, "Автор...");
    row("Bevel2", { 8, 200, 137, 10 }, "");
    // A width of -1 stands for a label as wide as its text, which depends on the font; controls()
    // then compares it with the size hint instead.
    row("Label1", { 32, 216, -1, 13 }, "© 2026 Parlino");
    row("Label2", { 48, 233, -1, 13 }, "Parlino");
    row("Label3", { 32, 248, -1, 13 }, "parlino.example");
    row("Button7", { 8, 272, 137, 25 }, "OK");
    // The six memos lie on the same rectangle, so only their visibility decides which section is
    // seen.
    for (const char* memo : { "Memo1", "Memo2", "Memo3", "Memo4", "Memo5", "Memo6" })
        row(memo, { 152, 8, 289, 289 }, "");
}

void tst_Help::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    auto* control = Form2->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), Form2);
    QCOMPARE(control->pos(), geometry.topLeft());
    QCOMPARE(control->height(), geometry.height());
    if (geometry.width() >= 0)
        QCOMPARE(control->width(), geometry.width());
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), caption);
        // No button may be a fixed default, or Return could press it instead of the focused one.
        QVERIFY(!button->isDefault());
        // The caption must fit with at least 8 pixels to spare.
        QVERIFY(button->fontMetrics().horizontalAdvance(caption) + 8 <= button->width());
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->width(), label->sizeHint().width());
        // A label grows with its text and must still end before the memos, which begin at x 152.
        QVERIFY(label->geometry().right() < Form2->Memo1->x());
    }
}

void tst_Help::texts_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("heading");
    // Counts the lines of the text itself, not those made by wrapping. Blank lines count, and so
    // do both lines of the first heading.
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("scrollBar");
    QTest::newRow("contents") << "Memo1"
                              << "Добро пожаловать в файл помощи по\nпрограмме Parlino!!!" << 13 << false;
    QTest::newRow("connecting") << "Memo2"
                                << "Соединение по IP?" << 32 << true;
    QTest::newRow("ports") << "Memo3"
                           << "Установка портов?" << 18 << false;
    QTest::newRow("settings") << "Memo4"
                              << "Настройки Чата?" << 11 << false;
    QTest::newRow("about") << "Memo5"
                           << "О программе..." << 19 << false;
    QTest::newRow("author") << "Memo6"
                            << "Автор..." << 14 << false;
}

void tst_Help::texts()
{
    QFETCH(QString, memo);
    QFETCH(QString, heading);
    QFETCH(int, lines);
    QFETCH(bool, scrollBar);
    auto* section = Form2->findChild<TMemo*>(memo);
    const QString text = section->toPlainText();
    QCOMPARE(text.split('\n').size(), lines);
    // The heading is followed by one blank line at least.
    QVERIFY(text.startsWith(heading + "\n\n"));
    QVERIFY(section->isReadOnly());
    // The bar is fixed on or off for each section and does not appear as needed.
    QCOMPARE(section->verticalScrollBarPolicy(), scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    QCOMPARE(section->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    section->setFocus();
    // Typing into a read-only section must change nothing.
    QTest::keyClicks(section, "x");
    QCOMPARE(section->toPlainText(), text);
}

void tst_Help::sections_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("memo");
    QTest::newRow("Оглавление") << "Button6"
                                << "Memo1";
    QTest::newRow("Соединение по IP") << "Button1"
                                      << "Memo2";
    QTest::newRow("Установка Портов") << "Button2"
                                      << "Memo3";
    QTest::newRow("Настройки Чата") << "Button3"
                                    << "Memo4";
    QTest::newRow("О программе...") << "Button4"
                                    << "Memo5";
    QTest::newRow("Автор...") << "Button5"
                              << "Memo6";
}

void tst_Help::sections()
{
    QFETCH(QString, button);
    QFETCH(QString, memo);
    TMemo* shown = nullptr;
    TMemo* again = nullptr;
    QWidget* focusBefore = nullptr;
    QWidget* focusAfter = nullptr;
    // The checks wait until the showing is over: one that failed in here would return before the
    // click on OK and leave the modal loop running.
    showHelp([&] {
        focusBefore = QApplication::focusWidget();
        Form2->findChild<TButton*>(button)->click();
        shown = visibleSection();
        focusAfter = QApplication::focusWidget();
        // A second click must keep the section, not toggle it away.
        Form2->findChild<TButton*>(button)->click(); // the section already shown
        again = visibleSection();
        Form2->Button7->click();
    });
    QVERIFY(shown);
    QCOMPARE(shown->objectName(), memo);
    QCOMPARE(again, shown);
    // Switching sections must leave the focus where it was.
    QCOMPARE(focusAfter, focusBefore);
}

void tst_Help::firstShowingCentredWithContents()
{
    // The other tests have shown it already; a fresh window shows it for the first time.
    delete Form2;
    // Assigned to the global, so showHelp, visibleSection and the tests that follow use the new
    // window.
    Form2 = new TForm2;
    QPoint position;
    TMemo* shown = nullptr;
    QWidget* focus = nullptr;
    QStringList tabs;
    showHelp([&] {
        // The client area's corner without the frame, since the expected place is worked out from
        // the client size.
        position = Form2->geometry().topLeft();
        shown = visibleSection();
        focus = QApplication::focusWidget();
        // Seven buttons and the visible memo make a full circle, so the eighth Tab is back at
        // Memo1. The hidden memos are passed over.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            tabs << QApplication::focusWidget()->objectName();
        }
        Form2->Button7->click();
    });
    const QRect screen = Form2->screen()->geometry();
    // Each half is rounded down by itself: on a screen of 800 by 600 the corner is at 400 - 224 =
    // 176 and 300 - 152 = 148.
    QCOMPARE(
        position, QPoint(screen.width() / 2 - clientArea.width() / 2, screen.height() / 2 - clientArea.height() / 2));
    QCOMPARE(shown, Form2->Memo1);
    QCOMPARE(focus, Form2->Memo1);
    QCOMPARE(
        tabs, (QStringList { "Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Button7", "Memo1" }));
}

void tst_Help::sectionAndPlaceKeptAcrossShowings()
{
    // Leaves the window on another section and at another place than a first showing has, so a
    // reset at the next showing would be seen.
    showHelp([] {
        Form2->Button5->click();
        Form2->move(40, 50);
        Form2->Button7->click();
    });
    QPoint position;
    TMemo* shown = nullptr;
    showHelp([&] {
        // Read before the click below changes the section. pos() counts the frame, as move() does,
        // so the two compare directly.
        position = Form2->pos();
        shown = visibleSection();
        Form2->Button6->click();
        Form2->Button7->click();
    });
    QCOMPARE(shown, Form2->Memo6);
    QCOMPARE(position, QPoint(40, 50));
    // The section picked in the second showing also outlasts its close.
    QCOMPARE(visibleSection(), Form2->Memo1);
}

void tst_Help::okAndCloseBoxEndWithCancel_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("OK") << false;
    QTest::newRow("close box") << true;
}

void tst_Help::okAndCloseBoxEndWithCancel()
{
    QFETCH(bool, closeBox);
    const int result = showHelp([&] {
        // Picks a section first, to see that neither way of closing resets it.
        Form2->Button3->click();
        if (closeBox)
            Form2->close();
        else
            Form2->Button7->click();
    });
    // OK gives the same result as the close box, so a caller cannot tell them apart.
    QCOMPARE(result, int(TForm::mrCancel));
    QVERIFY(!Form2->isVisible());
    QCOMPARE(visibleSection(), Form2->Memo4);
    QVERIFY(Form1->isVisible());
    // The text of Memo2 is longer than its view, so its bar has something to scroll.
    QVERIFY(Form2->Memo2->verticalScrollBar()->maximum() > 0);
}

void tst_Help::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("memo"); // empty: the window closes
    QTest::newRow("Return on Соединение по IP") << "Button1" << int(Qt::Key_Return) << "Memo2";
    QTest::newRow("Enter on Автор...") << "Button5" << int(Qt::Key_Enter) << "Memo6";
    QTest::newRow("Return on Оглавление") << "Button6" << int(Qt::Key_Return) << "Memo1";
    QTest::newRow("Return on OK") << "Button7" << int(Qt::Key_Return) << "";
}

// The keys go to the button as they do when it has the focus; the real focus
// and the default look moving with it are seen through the real binary.
void tst_Help::returnPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, memo);
    // Starts from Memo4, which no row names: a key that does nothing then shows up as the wrong
    // section. The OK row expects Memo4 to stay.
    Form2->Button3->click();
    auto* pressed = Form2->findChild<TButton*>(button);
    TMemo* shown = nullptr;
    bool closedByOk = false;
    QTimer safety; // ends a showing that Return on OK failed to end
    safety.setSingleShot(true);
    // Runs only if the window is still open two seconds after the key. It then closes it, so the
    // test fails instead of hanging.
    connect(&safety, &QTimer::timeout, Form2, [&] {
        closedByOk = false;
        Form2->Button7->click();
    });
    const int result = showHelp([&] {
        QTest::keyClick(pressed, Qt::Key(key));
        shown = visibleSection();
        if (!memo.isEmpty()) {
            Form2->Button7->click();
            return;
        }
        // Taken as true until the timer says otherwise. The modal result cannot tell, as the
        // rescue click gives mrCancel too.
        closedByOk = true;
        safety.start(2000);
    });
    QCOMPARE(result, int(TForm::mrCancel));
    QCOMPARE(closedByOk, memo.isEmpty());
    QCOMPARE(shown->objectName(), memo.isEmpty() ? QStringLiteral("Memo4") : memo);
}

PARLINO_WINDOW_TEST_MAIN(tst_Help)
#include "tst_help.moc"
