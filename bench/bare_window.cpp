// The yardstick for start-up time and memory: a bare Qt Widgets window of the
// chat window's size.
#include "readyprobe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(649, 505);
    window.winId();
    new ReadyProbe(window.windowHandle(), [] { return true; });
    window.show();
    return application.exec();
}
