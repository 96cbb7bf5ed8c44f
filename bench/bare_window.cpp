// The yardstick for start-up time and memory: a bare Qt Widgets window of the
// chat window's size with a label and a button in the chat window's font, so
// that it pays for finding and loading fonts as the chat window does and the
// ratio measures only what Parlino adds.
#include "readyprobe.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(649, 505);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    font.setBold(true);
    window.setFont(font);
    auto* label = new QLabel(QStringLiteral("Порт Собеседника:"), &window);
    label->move(216, 7);
    auto* button = new QPushButton(QStringLiteral("Ляпнуть"), &window);
    button->setGeometry(520, 441, 121, 24);
    window.winId();
    new ReadyProbe(window.windowHandle(), [] { return true; });
    window.show();
    return application.exec();
}
