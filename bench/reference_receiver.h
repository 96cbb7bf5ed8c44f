#pragma once

// A reference "receive and show" program of our own, in the same process shape
// as the chat window: ten threads accept and read, look the peer's name up,
// queue the message, and wake the main thread only when the queue was empty;
// the main thread appends everything queued in one edit of a plain text view,
// with one cursor move and one scroll. It bounds what the design can reach.

#include "testsupport.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

class ReferenceReceiver {
public:
    ReferenceReceiver()
    {
        m_view.resize(500, 300);
        m_view.setReadOnly(true);
        m_view.document()->setUndoRedoEnabled(false);
        m_view.show();
        m_fd = TestSupport::listenOn(0);
        for (int i = 0; i < 10; ++i)
            m_threads.emplace_back([this] { serve(); });
    }
    ~ReferenceReceiver()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        for (auto& thread : m_threads)
            thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return TestSupport::portOf(m_fd); }
    int shown() const { return m_shown; }

private:
    void serve()
    {
        char buffer[65536];
        for (;;) {
            sockaddr_in peer {};
            socklen_t length = sizeof peer;
            int client = ::accept(m_fd, reinterpret_cast<sockaddr*>(&peer), &length);
            if (client < 0)
                return;
            char name[NI_MAXHOST] = "";
            ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, name, sizeof name, nullptr, 0, NI_NAMEREQD);
            QList<QByteArray> lines { QByteArray(name) + ": " };
            QByteArray pending;
            bool ended = false;
            while (!ended) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, n);
                qsizetype at;
                while ((at = pending.indexOf("\r\n")) >= 0) {
                    if (at == 0) {
                        ended = true;
                        break;
                    }
                    lines.append(pending.left(at));
                    pending.remove(0, at + 2);
                }
            }
            ::close(client);
            bool wake = false;
            {
                std::lock_guard lock(m_mutex);
                wake = m_queue.isEmpty();
                m_queue.append(lines);
            }
            if (wake)
                QMetaObject::invokeMethod(
                    &m_view, [this] { show(); }, Qt::QueuedConnection);
        }
    }

    void show()
    {
        QList<QList<QByteArray>> messages;
        {
            std::lock_guard lock(m_mutex);
            messages.swap(m_queue);
        }
        QTextCursor cursor(m_view.document());
        cursor.beginEditBlock();
        for (const auto& lines : messages) {
            QString text;
            for (const QByteArray& line : lines) {
                if (!text.isEmpty() || !m_view.document()->isEmpty())
                    text += QLatin1Char('\n');
                text += QString::fromLocal8Bit(line);
            }
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(text);
        }
        cursor.endEditBlock();
        cursor.movePosition(QTextCursor::StartOfBlock);
        m_view.setTextCursor(cursor);
        m_view.verticalScrollBar()->setValue(m_view.verticalScrollBar()->maximum());
        m_shown += int(messages.size());
    }

    QPlainTextEdit m_view;
    int m_fd;
    std::mutex m_mutex;
    QList<QList<QByteArray>> m_queue;
    std::atomic<int> m_shown { 0 };
    std::vector<std::thread> m_threads;
};
