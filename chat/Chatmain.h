#pragma once

#include "accessibility.h"
#include "controls.h"
#include "dialogs.h"
#include "forms.h"
#include "layoutpruner.h"
#include "sockets.h"
#include "thread.h"

#include "ui_Form1.h"

#include <QPointer>

#include <memory>

// Carries one received message to the transcript and frees itself.
class TClientDataThread : public TThread {
public:
    explicit TClientDataThread(bool CreateSuspended);

    TStringList ReceivedLines;
    // Empty once its window has gone: the message is dropped.
    QPointer<TMemoLines> TargetLines;
    // The message's share of the listener's room, given back once the
    // message is in the transcript, and its place in the order of delivery.
    TDeliveryRoom::Ticket room;

protected:
    void Execute() override;

private:
    void AddToTranscript();
};

// The chat window.
class TForm1 : public TForm, public Ui_Form1 {
    Q_OBJECT
public:
    // What the transcript holds at most: past it the oldest messages go. The
    // document keeps the text it removes until that is half its buffer, so a
    // character held can cost four bytes: 32 Mi of them take up to 128 MiB.
    static constexpr qint64 TranscriptCharacters = 32 * 1024 * 1024;
    static constexpr int TranscriptBlocks = 1000000;
    // What one message may hold of it (the 1 MiB limit of a message keeps it
    // to a 32nd of the characters): past it, the message is cut.
    static constexpr int MessageBlocks = TranscriptBlocks / 4;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    std::unique_ptr<TTcpClient> TcpClient1;
    std::unique_ptr<TTcpServer> TcpServer1;
    TColorDialog* ColorDialog1;
    TColorDialog* ColorDialog2;
    // Speaks each message's header and first line once it is in the transcript.
    TAnnouncer* announcer;

public slots:
    void btnSendClick(QObject* Sender);
    void btnActivateServerClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void SpinEdit1Changed(QObject* Sender, int NewValue);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);

public:
    // Runs on a listener worker, never on the main thread.
    void TcpServer1Accept(TTcpServer* Sender, TCustomIpClient* ClientSocket);

    // A message arrived: flag the window for a user who is looking elsewhere.
    void alertIfInactive();

protected:
    void changeEvent(QEvent* event) override;

private:
    bool m_alerted = false;
};

extern TForm1* Form1;
