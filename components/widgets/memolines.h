#pragma once

#include "stringlist.h"
#include "turnqueue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QTextCursor;
class TMemo;

// A memo's displayed rows: a typed line wider than the memo is one row per
// wrapped line, read from the memo's own layout; a last empty row does not count.
//
// Appended messages go in through a queue, a slice of bounded time per turn
// of the event loop, so that the window answers while a large one goes in.
// Each goes in whole and in order: its blocks stay hidden until its last line
// is in, and nothing of the next one is begun before.
//
// An object of its own, so that a reference to it can tell it has gone.
class TMemoLines : public QObject, public TStrings {
public:
    explicit TMemoLines(TMemo* memo);
    // Messages still queued are dropped; their completions run.
    ~TMemoLines() override;
    TMemoLines(const TMemoLines&) = delete;
    TMemoLines& operator=(const TMemoLines&) = delete;

    TMemo* memo() const { return m_memo; }
    int Count() const override { return int(rows().size()); }
    QByteArray Get(int index) const override;
    QString row(int index) const { return rows().at(index); }
    // Appends at once, and whatever is queued with it.
    void AddStrings(const QList<QByteArray>& lines) override;
    // Queues one message; done runs once it is wholly in, or has been dropped.
    // Afterwards the cursor stands at the start of the last line appended and
    // the view on it. One source's messages go in in the order they came; the
    // sources with messages waiting take turns, a message each, so that a
    // flood from one sender does not hold another's message back.
    void Append(const QList<QByteArray>& lines, std::function<void()> done, const QByteArray& source = {}) override;
    // Removes every line. A message half in is removed with its rest; those
    // not yet begun go in afterwards.
    void Clear() override;
    // Past either bound the oldest whole messages go from the top, the newest
    // always stays; 0 means none. Counted in characters and blocks (a line
    // longer than a block takes one per piece).
    void setBounds(qint64 characters, int blocks);
    // Messages queued, the one going in included.
    int Queued() const { return int(m_queue.size()); }
    // Where the text of a message not yet wholly in begins; -1 when none is.
    int HiddenFrom() const { return m_hidden ? m_messageStart : -1; }

private:
    struct Message {
        QList<QByteArray> lines;
        std::function<void()> done;
    };

    const QStringList& rows() const;
    void schedule();
    void appendSlice(qint64 budgetMs);
    bool appendFromFront(QTextCursor& cursor, const QElapsedTimer& clock, qint64 budgetMs);
    bool appendLongLine(QTextCursor& cursor, const QElapsedTimer& clock, qint64 budgetMs);
    void hideFrom(int position);
    // Every line of the front message is in; it may not be shown yet.
    bool frontIsIn();
    // Blocks of the message going in, all out of sight while it does.
    int hiddenBlocks() const;
    void finishMessage();
    void trim();
    void compactAfterRemoving(QTextCursor& cursor, qint64 rows);
    void showEnd();

    TMemo* m_memo;
    TTurnQueue<Message> m_queue;
    QTimer m_slicer;
    // Progress through the front message.
    int m_line = -1;
    QString m_long;
    int m_offset = 0;
    bool m_continuing = false;
    bool m_needBreak = false;
    int m_messageStart = -1;
    bool m_hidden = false;
    int m_lastLineStart = -1;

    // Where each message that is in begins, counted from the first text the
    // memo ever held, so that removing from the top changes none of them.
    struct Begin {
        qint64 position;
        qint64 block;
    };
    std::deque<Begin> m_begins;
    qint64 m_removedCharacters = 0;
    qint64 m_removedBlocks = 0;
    qint64 m_rowsSinceCompaction = 0;
    qint64 m_maxCharacters = 0;
    int m_maxBlocks = 0;

    mutable QStringList m_rows;
    mutable int m_revision = -1;
    mutable int m_width = -1;
    mutable QString m_fontKey;
};
