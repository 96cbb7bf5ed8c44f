// Linked only into the benchmark's copy of the program (parlino_probed): the
// product's own main, watched from outside for the first exposed chat window
// whose listener is open.
#include "Chatmain.h"
#include "readyprobe.h"

#include <QCoreApplication>

namespace {
void installStartupProbe()
{
    new ReadyProbe(QCoreApplication::instance(), [] { return Form1 && Form1->TcpServer1->Listening(); });
}
}

Q_COREAPP_STARTUP_FUNCTION(installStartupProbe)
