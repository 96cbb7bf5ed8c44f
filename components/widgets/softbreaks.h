#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>

#include <functional>

class QTextDocument;

// Qt lays out a block in time that grows faster than its length, and a view
// lays out every block it shows whole. A memo therefore holds an unbroken run
// longer than LongWordChunk as several blocks. Such a soft break is no line
// break: the block after it continues the line, and the text, the rows and
// every copy run on across it. Works on a document alone, without a view.
class TSoftBreaks {
public:
    static constexpr int LongWordChunk = 512;

    explicit TSoftBreaks(QTextDocument* document)
        : m_document(document)
    {
    }

    static bool ContinuesLine(const QTextBlock& block);
    // What stands in the text before the block: nothing after a soft break,
    // else a CR or a line feed. Blocks share their formats, so the answer is
    // kept in known by format.
    static QChar breakBefore(const QTextBlock& block, QHash<int, QChar>& known);
    static QTextBlockFormat continuationFormat();
    // A received lone CR breaks the row as a line break does; the block after
    // it remembers the CR, so that a copy gives back what was received.
    static bool FollowsLoneCR(const QTextBlock& block);
    static QTextBlockFormat loneCRFormat();
    // Inserts text whose "\n" and "\r" each end a row, the rows after a "\r"
    // marked as FollowsLoneCR; runs of like breaks go in at once.
    static void insertRows(QTextCursor& cursor, const QString& text);

    // The end of the block that starts at from in a line of text: at the next
    // "\n" or "\r", else after at most LongWordChunk characters, after the last
    // white space among them when that leaves the block at least half full.
    static int pieceEnd(const QString& text, int from);

    // The text as typed or received: soft breaks join, other blocks end a
    // line, with the lone CR that ended it where one did.
    QString textBetween(int from, int to) const;

    // Inserts within the cursor's open edit block, so that the layout sees
    // only short runs. Every line break of the text ends a line.
    void insert(QTextCursor& cursor, const QString& text);

    enum EditMode { InOpenEdit, JoinLastEdit, Unrecorded };
    // Within the blocks first to last and the one after: a soft break stands
    // only between text, and no block holds an unbroken run longer than
    // LongWordChunk. Touches the undo history only when there is something to mend.
    void keepRunsShort(const QTextBlock& first, const QTextBlock& last, EditMode mode);
    void setDocument(QTextDocument* document) { m_document = document; }
    // Whether the document is being changed by keepRunsShort.
    bool mending() const { return m_mending; }

private:
    void dropStraySoftBreaks(QTextCursor& editor, const QList<int>& starts, const std::function<void()>& edit);
    void breakLongRuns(QTextCursor& editor, int from, int to, const std::function<void()>& edit);

    QTextDocument* m_document;
    bool m_mending = false;
};
