#include "Chatmain.h"
#include "Unit2.h"
#include "application.h"
#include "sockets.h"

#ifdef PARLINO_BENCHMARK_HOOKS
#include "../bench/readyprobe.h"
#endif

int main(int, char* argv[])
{
    Sockets::startup();
    // The program takes no command-line arguments; Qt sees none either.
    int argumentCount = 1;
    char* arguments[] = { argv[0], nullptr };
    TApplication application(argumentCount, arguments);
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Parlino"));
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
#ifdef PARLINO_BENCHMARK_HOOKS
    Form1->winId();
    ReadyProbe probe(Form1->windowHandle(), [] { return Form1->TcpServer1->Listening(); });
#endif
    Application->Run();
    return 0;
}
