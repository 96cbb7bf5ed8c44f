// In-process figures of the chat window against raw peers, on loopback.
// Prints "figure NAME VALUE UNIT" lines. Each phase runs on fresh windows,
// so that none changes the settings of another.
#include "benchsupport.h"
#include "phases.h"
#include "processsettings.h"

int main(int argc, char* argv[])
{
    Sockets::startup();
    // As the program's own main does.
    TTcpServer::setDefaultConnectionLimit(applyProcessSettings().connectionLimit);
    TApplication application(argc, argv);
    application.Initialize();
    using namespace Bench;
    const std::vector<std::pair<QString, void (*)()>> phases { { "receive", receiveRatio },
        { "burstreceive", burstReceiveRatio }, { "latency", latency }, { "append", appendRatio },
        { "batch", appendBatch }, { "transcript", transcriptBytes }, { "send", sendRatio }, { "paste", pasteFigures },
        { "bigpaste", pasteLargeGap }, { "atspi", atspiTokenGap }, { "queued", queuedPerMessage }, { "burst", burst },
        { "flood", flood }, { "tokens", tokensGap }, { "prose", proseGap }, { "typing", typingGap },
        { "fill", fillGap }, { "copy", copyGap }, { "textrss", textRss }, { "shortrss", shortRss },
        { "clear", clearReturned }, { "copyleft", copyLeft }, { "rowsrss", rowsRss }, { "soak", soak },
        { "profile", profileReceive }, { "bounds", boundsKept }, { "boundgap", boundGap },
        { "helpclose", helpCloseGap }, { "hostile", hostilePeers }, { "lookup", lookup }, { "spread", spreadFlood },
        { "massidle", massIdle } };
    // Names on the command line run only those phases.
    const QStringList chosen = QCoreApplication::arguments().mid(1);
    for (const auto& [name, run] : phases) {
        // profile, soak and bigpaste only by name; hostile, lookup, spread and massidle in a namespace
        // of their own (bench/netns.sh), atspi on a display with an accessibility bus (bench/atspi.sh).
        static const QStringList byNameOnly { "profile", "soak", "hostile", "lookup", "spread", "massidle", "bigpaste",
            "atspi" };
        if (chosen.isEmpty() ? byNameOnly.contains(name) : !chosen.contains(name))
            continue;
        createWindows();
        watchTranscript(Form1->memRecv);
        run();
        destroyWindows();
        QCoreApplication::processEvents();
    }
    return 0;
}
