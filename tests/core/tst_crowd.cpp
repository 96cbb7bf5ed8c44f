// The listener at its descriptor limit. This program runs with few
// descriptors, so that a crowd of a few hundred connections reaches it; the
// crowd holds its connections outside them (heldcrowd.h).
#include "heldcrowd.h"
#include "hostnames.h"
#include "sockets.h"
#include "testsupport.h"

#include <QtTest>

#include <mutex>

using namespace TestSupport;

namespace {

// The listener then reads at most 384 - 256 connections at once.
constexpr int FewDescriptors = 384;
constexpr int CrowdSize = 250;

// Keeps every message a handler read, by the address it came from. It
// outlives the listener, whose handlers may run until the listener has gone.
struct Recorder {
    void listenTo(TTcpServer& server)
    {
        server.OnAccept = [this](TTcpServer*, TCustomIpClient* client) {
            QList<QByteArray> lines;
            for (QByteArray line = client->ReceiveLine(); !line.isEmpty(); line = client->ReceiveLine())
                lines.append(line);
            std::lock_guard lock(mutex);
            messages.append({ client->RemoteHost(), lines });
        };
    }
    QList<QList<QByteArray>> from(const QByteArray& host)
    {
        std::lock_guard lock(mutex);
        QList<QList<QByteArray>> found;
        for (const auto& [source, lines] : messages) {
            if (source == host)
                found.append(lines);
        }
        return found;
    }
    std::mutex mutex;
    QList<std::pair<QByteArray, QList<QByteArray>>> messages;
};

QList<QByteArray> sourcesFrom(int count)
{
    QList<QByteArray> sources;
    for (int i = 1; i <= count; ++i)
        sources.append("127.0.1." + QByteArray::number(i));
    return sources;
}

}

class tst_Crowd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Sockets::startup();
        THostNameCache::program().setLookup(&loopbackNameOf);
    }
    void aQuietCrowdMakesRoomForAFriend_data();
    void aQuietCrowdMakesRoomForAFriend();
};

void tst_Crowd::aQuietCrowdMakesRoomForAFriend_data()
{
    QTest::addColumn<QList<QByteArray>>("sources");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("handedOn");
    QTest::newRow("silent, from one address")
        << QList<QByteArray> { "127.0.0.5" } << QByteArray() << QList<QByteArray>();
    QTest::newRow("silent, from many addresses") << sourcesFrom(CrowdSize) << QByteArray() << QList<QByteArray>();
    QTest::newRow("half a line each") << QList<QByteArray> { "127.0.0.5" } << QByteArray("half a li")
                                      << QList<QByteArray> { "half a li" };
}

// Every descriptor is taken by connections that have gone quiet; the idle
// limit would free them only after a minute. The quietest are handed on as
// they stand, so that a friend's message is read at once.
void tst_Crowd::aQuietCrowdMakesRoomForAFriend()
{
    QFETCH(QList<QByteArray>, sources);
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, handedOn);
    if (const char* why = lacking(Mechanism::DescriptorLimit))
        QSKIP(why);

    Recorder recorder;
    TTcpServer server;
    recorder.listenTo(server);
    server.SetLocalPort("0");
    server.SetActive(true);
    QVERIFY(server.Listening());
    const quint16 port = server.boundPort();

    HeldCrowd crowd(port, sources, sent, CrowdSize);
    QVERIFY(crowd.opened());
    // Some of the crowd wait in the kernel's queue, and each time some of
    // those read have been quiet long enough, they make room for the next:
    // the friend comes once they have, with the listener full again.
    const auto crowdHandedOn = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.messages.size();
    };
    QVERIFY(waitUntil([&] { return crowdHandedOn() > 0; }, 10000));

    const int friendly = connectTo(port, 0, "127.0.0.2");
    QVERIFY(friendly >= 0);
    QVERIFY(writeAll(friendly, "from a friend\r\n"));
    shutdownSend(friendly);
    // Well within the minute of the idle limit.
    QVERIFY(waitUntil([&] { return !recorder.from("127.0.0.2").isEmpty(); }, 10000));
    closePeer(friendly);
    QCOMPARE(recorder.from("127.0.0.2"), (QList<QList<QByteArray>> { { "from a friend" } }));
    // What the crowd sent is handed on as it stood, none of it lost.
    int crowdMessages = 0;
    for (const QByteArray& source : sources) {
        for (const QList<QByteArray>& lines : recorder.from(source)) {
            QCOMPARE(lines, handedOn);
            ++crowdMessages;
        }
    }
    QVERIFY(crowdMessages > 0);
}

int main(int argc, char** argv)
{
    if (!limitDescriptors(FewDescriptors) && !lacking(Mechanism::DescriptorLimit))
        return 1;
    QCoreApplication application(argc, argv);
    tst_Crowd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crowd.moc"
