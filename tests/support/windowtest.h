#pragma once

// Fixtures for tests of the real windows under the offscreen platform.

#include "Chatmain.h"
#include "Unit2.h"
#include "application.h"
#include "ownnetwork.h"
#include "sockets.h"
#include "testsupport.h"

#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QtTest>

namespace TestSupport {

// Creates the two windows as start-up does and shows the chat window.
inline void createWindows()
{
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form1->show();
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
}

inline void destroyWindows()
{
    delete Form2;
    delete Form1;
    Form2 = nullptr;
    Form1 = nullptr;
}

// Moves the chat window's listener to a port of the test's own.
inline quint16 listenOnFreePort()
{
    const quint16 port = freePort();
    Form1->edtLocalPort->setText(QString::number(port));
    Form1->btnActivateServer->click();
    return port;
}

// Whether the widget is drawn within the time: asked to, it draws what it
// has been laid out to show, at its present size.
inline bool paintedWithin(QWidget* widget, int timeoutMs = 5000)
{
    struct Watch : QObject {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            painted = painted || event->type() == QEvent::Paint;
            return false;
        }
    } watch;
    widget->installEventFilter(&watch);
    widget->update();
    const bool painted = waitUntil([&] { return watch.painted; }, timeoutMs);
    widget->removeEventFilter(&watch);
    return painted;
}

// The transcript as its text is copied: its lines, not the memo's blocks,
// and every character (toPlainText would turn no-break spaces into spaces).
inline QStringList transcript()
{
    const QString text = Form1->memRecv->Text();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// A word of the given length without white space, in characters that the
// default code page holds; no two neighbours alike, so that a character lost
// or doubled anywhere shows.
inline QString longWord(int length)
{
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789абвгдежзийклмнопрстуфхцчшщэюя");
    QString word;
    word.reserve(length);
    for (int i = 0; i < length; ++i)
        word += alphabet.at(i * 7 % alphabet.size());
    return word;
}

// Pastes through the clipboard and the memo's own key, as a user does.
inline void paste(TMemo* memo, const QString& text)
{
    QApplication::clipboard()->setText(text);
    QTest::keySequence(memo, QKeySequence::Paste);
}

// Answers every error box that opens, keeping its text and its look.
class BoxCatcher : public QObject {
public:
    BoxCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.append(box->text());
            captions.append(box->windowTitle());
            icons.append(box->icon());
            buttonCounts.append(int(box->buttons().size()));
            defaultIsOk.append(box->defaultButton() == box->button(QMessageBox::Ok));
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start(10);
    }
    QStringList texts;
    QStringList captions;
    QList<QMessageBox::Icon> icons;
    QList<int> buttonCounts;
    QList<bool> defaultIsOk;

private:
    QTimer m_timer;
};

}

#define PARLINO_WINDOW_TEST_MAIN(TestClass)                                                                            \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        QString why;                                                                                                   \
        if (!TestSupport::enterOwnNetwork(&why)) {                                                                     \
            std::printf("SKIP: the window would listen on port 566 of every address: %s\n", qPrintable(why));          \
            return 77;                                                                                                 \
        }                                                                                                              \
        Sockets::startup();                                                                                            \
        TApplication application(argc, argv);                                                                          \
        application.Initialize();                                                                                      \
        application.SetTitle(QStringLiteral("Parlino"));                                                               \
        TestClass test;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
