#include "Chatmain.h"

#include "Unit2.h"
#include "application.h"
#include "codepage.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>

TForm1* Form1 = nullptr;

namespace {

// Messages are shown in the order they got room. A delivery thread that starts
// late queues its call after one that got room later, so a message that comes
// early waits here until those before it are in. Main thread only.
struct Held {
    TStrings* target = nullptr;
    QList<QByteArray> lines;
    bool skipped = false;
    // Gives the message's room back once it is in the transcript, or dropped.
    std::function<void()> done;
};
std::atomic<quint64> lastSequence { 0 };
quint64 shownUpTo = 0;
std::map<quint64, Held> held;
// The transcripts of the windows that exist. A delivery whose window has gone
// (it was queued when the window closed) is dropped, never shown.
std::set<TStrings*> liveTargets;

void showHeld()
{
    while (!held.empty() && held.begin()->first == shownUpTo + 1) {
        auto entry = held.extract(held.begin());
        ++shownUpTo;
        Held& message = entry.mapped();
        if (message.skipped || liveTargets.count(message.target) == 0) {
            if (message.done)
                message.done();
            continue;
        }
        message.target->Append(message.lines, std::move(message.done));
        if (::Form1)
            ::Form1->alertIfInactive();
    }
}

}

quint64 TClientDataThread::TakeSequence() { return ++lastSequence; }

void TClientDataThread::ServeTarget(TStrings* target) { liveTargets.insert(target); }

void TClientDataThread::ForgetTarget(TStrings* target) { liveTargets.erase(target); }

void TClientDataThread::SkipSequence(quint64 sequence)
{
    Synchronize([sequence] {
        held[sequence].skipped = true;
        showHeld();
    });
}

TClientDataThread::TClientDataThread(bool CreateSuspended)
    : TThread(CreateSuspended)
{
    FreeOnTerminate = true;
}

void TClientDataThread::Execute()
{
    Synchronize([this] { AddToTranscript(); });
}

void TClientDataThread::AddToTranscript()
{
    // The transcript may take the message in over several turns of the loop;
    // until it is in, its room stays taken, so that a flood waits at its
    // senders, also while it waits here for an earlier one: that one already
    // has its room, as places are handed out with the room.
    auto ticket = std::make_shared<TDeliveryRoom::Ticket>(std::move(room));
    held[Sequence] = Held { TargetLines, ReceivedLines.list(), false, [ticket] { ticket->release(); } };
    showHeld();
}

TForm1::TForm1(QWidget* parent)
    : TForm(parent)
    , TcpClient1(std::make_unique<TTcpClient>())
    , TcpServer1(std::make_unique<TTcpServer>())
    , ColorDialog1(new TColorDialog(this))
    , ColorDialog2(new TColorDialog(this))
{
    setupUi(this);
    TClientDataThread::ServeTarget(memRecv->Lines());
    ColorDialog1->setObjectName(QStringLiteral("ColorDialog1"));
    ColorDialog2->setObjectName(QStringLiteral("ColorDialog2"));
    TcpServer1->OnAccept
        = [this](TTcpServer* Sender, TCustomIpClient* ClientSocket) { TcpServer1Accept(Sender, ClientSocket); };
    // The transcript is never edited: an undo history would only hold memory.
    memRecv->document()->setUndoRedoEnabled(false);
    Loaded();
    TApplication::Guard([this] { btnActivateServerClick(this); });
}

TForm1::~TForm1() { TClientDataThread::ForgetTarget(memRecv->Lines()); }

void TForm1::alertIfInactive()
{
    // Flags the window in the taskbar, without raising it or taking the focus;
    // once until the window is looked at again, because each call is a round
    // trip to the window system.
    if (isActiveWindow() || m_alerted)
        return;
    m_alerted = true;
    QApplication::alert(this);
}

void TForm1::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_alerted = false;
    TForm::changeEvent(event);
}

void TForm1::btnActivateServerClick(QObject*)
{
    TcpServer1->SetLocalPort(CodePage::toAnsi(edtLocalPort->text()));
    TcpServer1->SetActive(true);
}

void TForm1::TcpServer1Accept(TTcpServer* Sender, TCustomIpClient* ClientSocket)
{
    // What a row costs beside its text: the list's slot and the text's header.
    // A lone CR or LF starts a row of its own in the transcript.
    constexpr qint64 RowOverheadBytes = 64;
    auto thread = std::make_unique<TClientDataThread>(true);
    thread->TargetLines = memRecv->Lines();
    QList<QByteArray> lines;
    qint64 bytes = RowOverheadBytes;
    for (QByteArray line = ClientSocket->ReceiveLine("\r\n"); !line.isEmpty();
         line = ClientSocket->ReceiveLine("\r\n")) {
        bytes += line.size() + RowOverheadBytes * (1 + line.count('\r') + line.count('\n'));
        lines.append(std::move(line));
    }
    // Looked up while the message was read; waits only for what is left of the deadline.
    thread->ReceivedLines.Add(HostNameOf(ClientSocket->RemoteHost()) + ": ");
    thread->ReceivedLines.AddStrings(lines);
    // A flood waits here, not in memory: while every worker waits, the listener
    // reads and accepts no more, so the senders' writes block.
    thread->room = Sender->waitForRoom(bytes, ClientSocket->RemoteHost());
    if (!thread->room)
        return;
    // Taken once the room is granted, which may not be in the order the reading
    // ended: a sender with little waiting goes before a crowd.
    thread->Sequence = TClientDataThread::TakeSequence();
    try {
        thread->Resume();
    } catch (...) {
        TClientDataThread::SkipSequence(thread->Sequence);
        throw;
    }
    thread.release();
}

void TForm1::btnSendClick(QObject*)
{
    TcpClient1->RemoteHost = CodePage::toAnsi(edtRemoteHost->text());
    TcpClient1->RemotePort = CodePage::toAnsi(edtRemotePort->text());
    bool sentWhole = false;
    try {
        if (TcpClient1->Connect()) {
            TMemoLines* rows = memSend->Lines();
            const int count = rows->Count();
            int lastWithText = count - 1;
            while (lastWithText >= 0 && rows->row(lastWithText).isEmpty())
                --lastWithText;
            sentWhole = true;
            for (int i = 0; i < count; ++i) {
                QByteArray row = rows->Get(i);
                // The peer ends a message at an empty line: a blank row with
                // text after it goes as a space, so that the rest is shown.
                if (row.isEmpty() && i < lastWithText)
                    row = " ";
                if (TcpClient1->SendLine(row, "\r\n") < 0)
                    sentWhole = false;
            }
        }
    } catch (...) {
        TcpClient1->Disconnect();
        throw;
    }
    TcpClient1->Disconnect();
    // What did not reach the peer whole stays, ready to be sent again.
    if (sentWhole)
        memSend->Lines()->Clear();
}

void TForm1::Button1Click(QObject*) { Close(); }

void TForm1::Button2Click(QObject*)
{
    if (!ColorDialog1->Execute())
        return;
    memRecv->SetColor(ColorDialog1->Color);
    memSend->SetColor(ColorDialog1->Color);
}

void TForm1::Button3Click(QObject*)
{
    if (!ColorDialog2->Execute())
        return;
    memRecv->SetFontColor(ColorDialog2->Color);
    memSend->SetFontColor(ColorDialog2->Color);
}

void TForm1::SpinEdit1Changed(QObject*, int)
{
    memRecv->SetFontSize(SpinEdit1->Value());
    memSend->SetFontSize(SpinEdit1->Value());
}

void TForm1::Button4Click(QObject*) { memRecv->Lines()->Clear(); }

void TForm1::Button5Click(QObject*) { Form2->ShowModal(); }
