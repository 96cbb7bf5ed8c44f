#pragma once

#include "shares.h"
#include "stringlist.h"
#include "turnqueue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <optional>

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
    // the view on it. One source's messages go in in the order they came;
    // among the sources with messages waiting, the one holding the least of
    // the transcript goes next (shares.h), so that a flood from one sender
    // does not hold another's message back.
    void Append(const QList<QByteArray>& lines, std::function<void()> done, const QByteArray& source = {}) override;
    // Removes every line. A message half in is removed with its rest; those
    // not yet begun go in afterwards.
    void Clear() override;
    // Past either bound the sender holding the most of what is over gives
    // way first: its oldest messages go, from wherever they stand, a slice at
    // a time; the newest message always stays. A message is cut once it
    // holds messageBlocks, so that no one message empties the transcript.
    // 0 means none. Counted in characters and blocks (a line longer than a
    // block takes one per piece).
    void setBounds(qint64 characters, int blocks, int messageBlocks = 0);
    // What the source holds of the transcript, in characters.
    qint64 held(const QByteArray& source) const { return m_characters.held(source); }
    // Messages queued, the one going in included.
    int Queued() const { return int(m_queue.size()); }
    // Whether text past the bounds is still leaving, a slice at a time.
    bool trimming() const { return m_trimming; }
    // Where the text of a message not yet wholly in begins; -1 when none is.
    int HiddenFrom() const { return m_hidden ? m_messageStart : -1; }

private:
    struct Message {
        QList<QByteArray> lines;
        std::function<void()> done;
        QByteArray source;
    };
    // A message that is in, from its first block to the next one's.
    struct Shown {
        QTextBlock first;
        qint64 characters;
        qint64 blocks;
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
    // The blocks of the front message so far.
    qint64 frontBlocks() const;
    // Whether the front message may take no more rows; says so once.
    bool cutAtItsShare();
    void countFront();
    // Removes what the bounds say must go, in steps that each end an edit;
    // false when the time ran out with more to go.
    bool trim(qint64 budgetMs, qint64 cameCharacters = 0, qint64 cameBlocks = 0);
    bool goingIn() const;
    std::optional<QByteArray> givingWay() const;
    void removeStep(const QByteArray& source);
    // What has left the document leaves its buffer, in steps of its own.
    bool packBuffer(qint64 budgetMs);
    void forgetShown();
    void showEnd();

    TMemo* m_memo;
    // What each source holds of the transcript, the message going in with
    // it, in characters for the turns and both, for the bounds.
    TShares<QByteArray> m_characters;
    TShares<QByteArray> m_blocks;
    TTurnQueue<Message> m_queue { m_characters };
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
    // What the front message holds so far, and how much of it is counted.
    qint64 m_frontBlocksBefore = 0;
    int m_sliceBlocks = 0;
    qint64 m_frontCharactersHeld = 0;
    qint64 m_frontBlocksHeld = 0;
    bool m_cut = false;

    // The messages that are in, by source, each source's oldest first; the
    // newest stays.
    std::map<QByteArray, std::deque<Shown>> m_shown;
    QByteArray m_newest;
    // The source whose oldest message has begun to leave.
    std::optional<QByteArray> m_leaving;
    bool m_trimming = false;
    qint64 m_maxCharacters = 0;
    int m_maxBlocks = 0;
    int m_messageBlocks = 0;

    mutable QStringList m_rows;
    mutable int m_revision = -1;
    mutable int m_width = -1;
    mutable QString m_fontKey;
};
