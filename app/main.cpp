#include "Chatmain.h"
#include "Unit2.h"
#include "application.h"
#include "sockets.h"

int main(int, char* argv[])
{
    // As the program's first home did: no sockets, no window.
    if (!Sockets::startup())
        return 1;
    // The program takes no command-line arguments; Qt sees none either.
    int argumentCount = 1;
    char* arguments[] = { argv[0], nullptr };
    // The menu entry's name: desktops group the window with its launcher, and
    // on Wayland it is the window's app id.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Parlino"));
    TApplication application(argumentCount, arguments);
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Parlino"));
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->Run();
    return 0;
}
