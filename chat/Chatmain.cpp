#include "Chatmain.h"

#include "Unit2.h"
#include "application.h"
#include "codepage.h"
#include "held.h"

#include <memory>

TForm1* Form1 = nullptr;

namespace {

// The header and the first line, as a screen reader speaks them.
QString announcementOf(const QList<QByteArray>& lines)
{
    QString text = CodePage::fromAnsi(lines.value(0));
    if (lines.size() > 1)
        text += CodePage::fromAnsi(lines.at(1).left(TAnnouncer::MaxCharacters));
    return text;
}

// "и ещё 1 сообщение", "и ещё 3 сообщения", "и ещё 5 сообщений".
QString moreMessages(int count)
{
    const int last = count % 10;
    const int lastTwo = count % 100;
    const char* noun = "сообщений";
    if (last == 1 && lastTwo != 11)
        noun = "сообщение";
    else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        noun = "сообщения";
    return QString::fromUtf8("и ещё %1 %2").arg(count).arg(QString::fromUtf8(noun));
}

}

TClientDataThread::TClientDataThread(bool CreateSuspended)
    : TThread(CreateSuspended)
{
    FreeOnTerminate = true;
}

void TClientDataThread::Execute()
{
    // In the order the messages got room, whatever order their threads run in.
    room.synchronize([this] { AddToTranscript(); });
}

void TClientDataThread::AddToTranscript()
{
    if (!TargetLines)
        return;
    // The transcript may take the message in over several turns of the loop;
    // until it is in, its room stays taken, so that a flood waits at its senders.
    // Senders take turns there, so that a flood does not hold a friend back.
    const QByteArray sender = room.address();
    auto ticket = std::make_shared<TDeliveryRoom::Ticket>(std::move(room));
    auto* window = qobject_cast<TForm1*>(TargetLines->memo()->window());
    // Spoken once it is in view. The window ends the announcer before the
    // transcript, so a message dropped with the window is not.
    QPointer<TAnnouncer> announcer = window ? window->announcer : nullptr;
    TargetLines->Append(
        ReceivedLines.list(),
        [ticket, announcer, text = announcementOf(ReceivedLines.list())] {
            ticket->release();
            if (announcer)
                announcer->announce(text);
        },
        sender);
    if (window)
        window->alertIfInactive();
}

TForm1::TForm1(QWidget* parent)
    : TForm(parent)
    , TcpClient1(std::make_unique<TTcpClient>())
    , TcpServer1(std::make_unique<TTcpServer>())
    , ColorDialog1(new TColorDialog(this))
    , ColorDialog2(new TColorDialog(this))
    , announcer(new TAnnouncer(this, moreMessages))
{
    setupUi(this);
    ColorDialog1->setObjectName(QStringLiteral("ColorDialog1"));
    ColorDialog2->setObjectName(QStringLiteral("ColorDialog2"));
    TcpClient1->setBusyNotice([] { TBusyCursor::show(); });
    TcpServer1->OnAccept
        = [this](TTcpServer* Sender, TCustomIpClient* ClientSocket) { TcpServer1Accept(Sender, ClientSocket); };
    // The transcript is never edited: an undo history would only hold memory.
    memRecv->document()->setUndoRedoEnabled(false);
    // A chat that runs for days, or a flood, must not take all memory.
    memRecv->Lines()->setBounds(TranscriptCharacters, TranscriptBlocks, MessageBlocks);
    // Layouts only for the rows near the view: a million rows kept one each.
    new TLayoutPruner(memRecv);
    Loaded();
    TApplication::Guard([this] { btnActivateServerClick(this); });
}

TForm1::~TForm1() = default;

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
    // The ticket's place in the order of delivery is given with the room: a
    // sender with little waiting goes before a crowd, one sender's messages
    // keep the order they were read in.
    thread->room = Sender->waitForRoom(bytes, ClientSocket);
    if (!thread->room)
        return;
    // Resumed once its message can go straight on to the main thread and a
    // delivery thread is free: a crowd of messages waits as data, not on as
    // many threads.
    TDeliveryRoom::Ticket& ticket = thread->room;
    ticket.resumeInTurn(std::move(thread));
}

void TForm1::btnSendClick(QObject*)
{
    // The window waits for the peer: after a moment the pointer says so.
    const TBusyCursor busy;
    TcpClient1->RemoteHost = CodePage::toAnsi(edtRemoteHost->text());
    TcpClient1->RemotePort = CodePage::toAnsi(edtRemotePort->text());
    bool delivered = false;
    try {
        if (TcpClient1->Connect()) {
            TMemoLines* rows = memSend->Lines();
            const int count = rows->Count();
            int lastWithText = count - 1;
            while (lastWithText >= 0 && rows->row(lastWithText).isEmpty())
                --lastWithText;
            for (int i = 0; i < count; ++i) {
                QByteArray row = rows->Get(i);
                // The peer ends a message at an empty line: a blank row with
                // text after it goes as a space, so that the rest is shown.
                if (row.isEmpty() && i < lastWithText)
                    row = " ";
                TcpClient1->SendLine(row, "\r\n");
            }
            delivered = TcpClient1->waitForDelivery();
        }
    } catch (...) {
        TcpClient1->Disconnect();
        throw;
    }
    TcpClient1->Disconnect();
    // What the peer's system did not take whole stays, ready to be sent again.
    if (delivered)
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
