/*
 * Opens the two forms under a light and two dark application palettes and checks the colours of
 * their controls' texts, both as the widgets' palettes give them and in grabbed pixels. The data
 * functions turn the lists of control names into rows, and the tests find a control by its name
 * with findChild, so a name in a list has to match an object in its form. The application palette
 * is shared by the whole process, which is why cleanup puts the light one back after a row. Where
 * a palette changes under open windows, events are processed before anything is compared, so that
 * reactions going through the event loop are done by then.
 */
#include "windowtest.h"

#include <QLineEdit>
#include <QStyle>

using namespace TestSupport;

namespace {

// The desktop schemes the windows are read under, by their palettes' active
// colours in QPalette's order of roles (WindowText, Button, Light, Midlight,
// Dark, Mid, Text, BrightText, ButtonText, Base, Window, Shadow, Highlight,
// HighlightedText): qt6ct's darker.conf, and what Qt's gtk3 theme gives
// under Adwaita-dark.
const QStringList darker { "#ffffff", "#424245", "#979797", "#5e5c5b", "#302f2e", "#4a4947", "#ffffff", "#ffffff",
    "#ffffff", "#3d3d3d", "#222020", "#e7e4e0", "#12608a", "#f9f9f9" };
// A colour's place in the list is its role's number, so an entry left out would shift the ones
// after it. Here index 9 gives Base #242424 and index 10 gives Window #323232.
const QStringList adwaitaDark { "#f0f0f0", "#323232", "#4b4b4b", "#2a2a2a", "#212121", "#262626", "#f0f0f0", "#4b4b4b",
    "#f0f0f0", "#242424", "#323232", "#191919", "#308cc6", "#f0f0f0" };

// A name other than "light" and "darker" gets the Adwaita-dark colours, so a misspelt scheme
// raises no error.
QPalette schemePalette(const QString& scheme)
{
    if (scheme == "light")
        return QApplication::style()->standardPalette();
    const QStringList& colours = scheme == "darker" ? darker : adwaitaDark;
    QPalette palette;
    // setColor without a group sets the active, inactive and disabled colours alike, so a disabled
    // control gets no greyed text from these palettes. Roles past the 14 listed keep what QPalette
    // starts with.
    for (int role = 0; role < colours.size(); ++role)
        palette.setColor(QPalette::ColorRole(role), QColor(colours.at(role)));
    return palette;
}

// What a control shows its text on, as drawn: the area inside its frame.
QImage textArea(QWidget* control)
{
    QWidget* drawn = control;
    // Buttons and plain line edits have 3 pixels cut from each side, so that border colours don't
    // count as text: a grab of 100 by 25 leaves 94 by 19.
    int frame = 3;
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        // The viewport lies inside the memo's frame and scroll bars, so nothing needs cutting.
        drawn = memo->viewport();
        frame = 0;
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        drawn = spin->findChild<QLineEdit*>(); // not the arrows
        frame = 0;
    } else if (qobject_cast<QLabel*>(control)) {
        frame = 0;
    }
    // RGB32 has no transparency, so pixels of one colour give one and the same key when
    // drawnContrast counts them.
    const QImage image = drawn->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return image.copy(image.rect().adjusted(frame, frame, -frame, -frame));
}

// The contrast of a text as drawn: its background is the colour most of the
// area has, its colour the one that stands out most from it.
double drawnContrast(const QImage& area, QColor* background = nullptr, QColor* text = nullptr)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            ++counts[area.pixel(x, y)];
    // Pixels of an RGB32 image read as opaque, so 0 is no key of the hash and value(0) gives a
    // count of 0. The first colour met therefore replaces it.
    QRgb mostly = 0;
    for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
        if (count.value() > counts.value(mostly))
            mostly = count.key();
    }
    // 1:1 is the lowest contrast there is. An area of a single colour, or an empty one, stays at 1
    // and so fails a minimum of 4.5. Smoothed glyph edges are blends of text and background, so
    // the winner is normally a pixel inside a stroke.
    double best = 1;
    QRgb standsOut = mostly;
    for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
        const double ratio = Graphics::contrastRatio(QColor(count.key()), QColor(mostly));
        if (ratio > best) {
            best = ratio;
            standsOut = count.key();
        }
    }
    if (background)
        *background = QColor(mostly);
    if (text)
        *text = QColor(standsOut);
    return best;
}

// The palette's colours of a control's text and of what it stands on.
std::pair<QColor, QColor> paletteColours(QWidget* control)
{
    // The roles are read without a group, so they come from the palette's current one, which
    // QWidget::palette() sets by the widget's state.
    const QPalette palette = control->palette();
    if (qobject_cast<QPushButton*>(control))
        return { palette.color(QPalette::ButtonText), palette.color(QPalette::Button) };
    if (qobject_cast<QLabel*>(control))
        return { palette.color(QPalette::WindowText), palette.color(QPalette::Window) };
    // Line edits, spin boxes and memos end up here.
    return { palette.color(QPalette::Text), palette.color(QPalette::Base) };
}

// Object names in Form1. Several, such as Button1 and Label1, are also names in Form2, so the row
// tags put "help" before the latter to stay distinct.
const QStringList chatControls { "Label1", "Label2", "Label3", "Label6", "edtRemoteHost", "edtRemotePort",
    "edtLocalPort", "SpinEdit1", "memRecv", "memSend", "btnSend", "Button1", "btnActivateServer", "Button2", "Button3",
    "Button4", "Button5" };
const QStringList helpControls { "Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Button7", "Label1",
    "Label2", "Label3", "Memo1", "Memo2", "Memo3", "Memo4", "Memo5", "Memo6" };

}

class tst_Schemes : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void readable_data();
    void readable();
    void lightSchemeAsDrawn_data();
    void lightSchemeAsDrawn();
    void memosUntilColoursAreChosen_data();
    void memosUntilColoursAreChosen();
};

// Qt Test calls this after each data row, also when a failed check returned early and left windows
// open under a dark palette.
void tst_Schemes::cleanup()
{
    destroyWindows();
    QApplication::setPalette(schemePalette("light"));
}

void tst_Schemes::readable_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("whileOpen"); // else the scheme was there at start
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    // Two schemes, two moments and 17 + 16 controls make 132 rows.
    for (const char* scheme : { "darker", "Adwaita-dark" }) {
        for (const bool whileOpen : { false, true }) {
            const char* when = whileOpen ? "changed" : "at start";
            for (const QString& control : chatControls)
                QTest::addRow("%s, %s: %s", scheme, when, qPrintable(control))
                    << scheme << whileOpen << "Form1" << control;
            for (const QString& control : helpControls)
                QTest::addRow("%s, %s: help %s", scheme, when, qPrintable(control))
                    << scheme << whileOpen << "Form2" << control;
        }
    }
}

// Every text reads on its background at 4.5:1 or more, in the palette and as drawn.
void tst_Schemes::readable()
{
    QFETCH(QString, scheme);
    QFETCH(bool, whileOpen);
    QFETCH(QString, window);
    QFETCH(QString, control);
    // Set before the forms exist, so they are built under the dark palette. The other rows build
    // them under the light one and change it further down.
    if (!whileOpen)
        QApplication::setPalette(schemePalette(scheme));
    createWindows();
    Form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form2));
    if (whileOpen) {
        QApplication::setPalette(schemePalette(scheme));
        QCoreApplication::processEvents();
    }
    // An empty memo would be drawn in one colour and measure 1:1, so both get some text first.
    Form1->memRecv->Lines()->Add("friend: ");
    Form1->memRecv->Lines()->Add("Привет, Parlino");
    Form1->memSend->setPlainText("Ответ");
    TForm* form = window == "Form1" ? static_cast<TForm*>(Form1) : Form2;
    auto* widget = form->findChild<QWidget*>(control);
    QVERIFY(widget);
    // The help memos are brought up by buttons whose numbers don't match theirs. The memo's last
    // digit less one picks the button: Memo1 takes Button6, Memo2 takes Button1, Memo6 takes
    // Button5.
    if (auto* memo = qobject_cast<TMemo*>(widget); memo && form == Form2) {
        const QList<TButton*> openers { Form2->Button6, Form2->Button1, Form2->Button2, Form2->Button3, Form2->Button4,
            Form2->Button5 };
        openers.at(control.back().digitValue() - 1)->click();
        QVERIFY(memo->isVisible());
    }

    const auto [text, background] = paletteColours(widget);
    const double inPalette = Graphics::contrastRatio(text, background);
    QColor drawnBackground, drawnText;
    const double drawn = drawnContrast(textArea(widget), &drawnBackground, &drawnText);
    // Logged ahead of the checks, so that a failing row shows its colours too.
    qInfo("%s %s on %s: %.2f:1 in the palette, %.2f:1 drawn (%s on %s)", qPrintable(control), qPrintable(text.name()),
        qPrintable(background.name()), inPalette, drawn, qPrintable(drawnText.name()),
        qPrintable(drawnBackground.name()));
    QVERIFY2(inPalette >= Graphics::MinimumContrast, qPrintable(QString::number(inPalette)));
    QVERIFY2(drawn >= Graphics::MinimumContrast, qPrintable(QString::number(drawn)));
}

void tst_Schemes::lightSchemeAsDrawn_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QColor>("colour");
    const QColor black(Qt::black), blue(Qt::blue), red(Qt::red);
    for (const QString& control : chatControls) {
        // "Port" matches edtRemotePort and edtLocalPort.
        const QColor colour = control == "edtRemoteHost" ? blue : control.endsWith("Port") ? red : black;
        QTest::addRow("%s", qPrintable(control)) << "Form1" << control << colour;
    }
    for (const QString& control : helpControls)
        QTest::addRow("help %s", qPrintable(control)) << "Form2" << control << black;
}

// On the light scheme the forms were drawn on, the texts keep the colours
// that the descriptions give, also after a dark scheme came and went.
void tst_Schemes::lightSchemeAsDrawn()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QColor, colour);
    for (const bool afterDark : { false, true }) {
        createWindows();
        if (afterDark) {
            QApplication::setPalette(schemePalette("darker"));
            QCoreApplication::processEvents();
            QApplication::setPalette(schemePalette("light"));
            QCoreApplication::processEvents();
        }
        TForm* form = window == "Form1" ? static_cast<TForm*>(Form1) : Form2;
        auto* widget = form->findChild<QWidget*>(control);
        QVERIFY(widget);
        const bool button = qobject_cast<QPushButton*>(widget);
        const bool label = qobject_cast<QLabel*>(widget);
        // The same choice of roles by kind of control as in paletteColours.
        const QPalette::ColorRole textRole = button ? QPalette::ButtonText
            : label                                 ? QPalette::WindowText
                                                    : QPalette::Text;
        const QPalette::ColorRole backgroundRole = button ? QPalette::Button
            : label                                       ? QPalette::Window
                                                          : QPalette::Base;
        // All three groups are compared, so the text must not turn grey in a disabled control or
        // an inactive window.
        for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
            QCOMPARE(widget->palette().color(group, textRole), colour);
        // The background has no fixed colour: it has to be whatever the application's palette
        // gives for the role.
        QCOMPARE(widget->palette().color(backgroundRole), QApplication::palette().color(backgroundRole));
        // The second round builds its own windows, so these must go first; after a failed check
        // cleanup does it.
        destroyWindows();
    }
}

void tst_Schemes::memosUntilColoursAreChosen_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QColor>("background"); // chosen, or none
    QTest::addColumn<QColor>("font"); // chosen, or none
    QTest::addColumn<QColor>("shown"); // the text colour shown
    // A default QColor is invalid, which the test reads as nothing chosen.
    const QColor none;
    QTest::newRow("dark, nothing chosen") << "darker" << none << none << QColor("#ffffff");
    // By the WCAG formula black has about 20:1 on this background and the scheme's white about
    // 1:1. On the #000080 of the next row it is about 1.3:1 against 16:1, so white is shown.
    QTest::newRow("dark, light background") << "darker" << QColor("#ffffe0") << none << QColor(Qt::black);
    QTest::newRow("dark, dark background") << "darker" << QColor("#000080") << none << QColor("#ffffff");
    QTest::newRow("dark, font chosen") << "darker" << none << QColor("#203040") << QColor("#203040");
    // The light scheme's own text is black too, so there is no better colour to change to.
    QTest::newRow("light, dark background") << "light" << QColor("#000080") << none << QColor(Qt::black);
    QTest::newRow("light, font chosen") << "light" << none << QColor("#ffff00") << QColor("#ffff00");
}

// The memos' text follows the scheme until a colour is chosen for it; on a
// chosen background it is black unless the scheme's own text reads better.
// A colour the user chose stays through a change of scheme.
void tst_Schemes::memosUntilColoursAreChosen()
{
    QFETCH(QString, scheme);
    QFETCH(QColor, background);
    QFETCH(QColor, font);
    QFETCH(QColor, shown);
    createWindows();
    QApplication::setPalette(schemePalette(scheme));
    QCoreApplication::processEvents();
    for (TMemo* memo : { Form1->memRecv, Form1->memSend }) {
        if (background.isValid())
            memo->SetColor(background);
        if (font.isValid())
            memo->SetFontColor(font);
    }
    // For "darker" this runs darker, light, darker. The middle step is not compared, because the
    // expected colours hold for the row's own scheme; it shows that the way back restores them.
    for (const QString& next : { scheme, QString(scheme == "light" ? "darker" : "light"), scheme }) {
        QApplication::setPalette(schemePalette(next));
        QCoreApplication::processEvents();
        if (next != scheme)
            continue;
        for (TMemo* memo : { Form1->memRecv, Form1->memSend }) {
            QCOMPARE(memo->FontColor(), shown);
            QCOMPARE(memo->Color(), background.isValid() ? background : QApplication::palette().color(QPalette::Base));
        }
    }
}

PARLINO_WINDOW_TEST_MAIN(tst_Schemes)
#include "tst_schemes.moc"
