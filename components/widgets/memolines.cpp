#include "memolines.h"

#include "codepage.h"
#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

// The work of one turn of the event loop; the rest goes on at the next turn.
constexpr qint64 SliceMs = 8;
constexpr int NestedLoopPollMs = 50;
constexpr int CopyPollMs = 10;
// Text gathered before it goes into the document in one insertion: each
// row is a block, which costs far more than a character.
constexpr qsizetype GatherChars = 64 * 1024;
constexpr int GatherRows = 256;
// Past this many hidden blocks, a slice adding to them does not tell the view.
constexpr int QuietAfterBlocks = 8192;

bool isRowBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

// Whether the line can go in with one insertion: every row of it fits into
// one block, and it has few enough rows (a storm of lone CRs has a million).
// A lone CR or LF ends a row (TSoftBreaks::insertRows).
bool fitsOneInsertion(const QString& line)
{
    int run = 0;
    int rows = 1;
    for (QChar c : line) {
        if (isRowBreak(c)) {
            run = 0;
            if (++rows > GatherRows)
                return false;
        } else if (++run > TSoftBreaks::LongWordChunk) {
            return false;
        }
    }
    return true;
}

bool spent(const QElapsedTimer& clock, qint64 budgetMs) { return budgetMs >= 0 && clock.elapsed() >= budgetMs; }

}

TMemoLines::TMemoLines(TMemo* memo)
    : m_memo(memo)
{
    m_slicer.setSingleShot(true);
    connect(&m_slicer, &QTimer::timeout, this, [this] { appendSlice(SliceMs); });
}

TMemoLines::~TMemoLines()
{
    for (; !m_queue.empty(); m_queue.pop_front()) {
        if (m_queue.front().done)
            m_queue.front().done();
    }
}

void TMemoLines::Append(const QList<QByteArray>& lines, std::function<void()> done, const QByteArray& source)
{
    if (lines.isEmpty()) {
        if (done)
            done();
        return;
    }
    m_queue.push(source, { lines, std::move(done), source });
    schedule();
}

// A timer, not a posted event: posted events would go before the window's
// own timers and paints, and QTimer::singleShot(0) posts one. The first slice
// thus runs after the synchronised calls of this wake, and a batch of small
// messages goes in as one edit.
void TMemoLines::schedule()
{
    if (!m_slicer.isActive())
        m_slicer.start(0);
}

void TMemoLines::appendSlice(qint64 budgetMs)
{
    if (m_queue.empty() && !m_trimming && !m_memo->buffer().packing())
        return;
    // Inside a modal window, a dialog or a message box, what arrived waits
    // and goes in once that loop has ended.
    if (QThread::currentThread()->loopLevel() > 1) {
        m_slicer.start(NestedLoopPollMs);
        return;
    }
    // A copy being gathered is of the text as it stood when it was asked for.
    if (m_memo->copying()) {
        if (budgetMs >= 0) {
            m_slicer.start(CopyPollMs);
            return;
        }
        m_memo->finishCopies();
    }
    if (m_queue.empty()) {
        m_trimming = !trim(budgetMs);
        const bool packing = !packBuffer(budgetMs);
        if (m_trimming || packing)
            schedule();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 charactersBefore = m_memo->document()->characterCount();
    const qint64 blocksBefore = m_memo->document()->blockCount();
    QTextCursor cursor(m_memo->document());
    // The view lays the slice out once, when the edit ends.
    cursor.beginEditBlock();
    const bool wasHidden = m_hidden;
    bool finished = false;
    while (!m_queue.empty()) {
        const bool wasIn = frontIsIn();
        if (!wasIn && !appendFromFront(cursor, clock, budgetMs))
            break;
        // A message that has taken slices of its own comes into view in a
        // turn of its own: showing it lays out all the window shows of it.
        const bool spannedSlices = m_hidden && budgetMs >= 0;
        if (spannedSlices && !wasIn)
            break;
        finishMessage();
        finished = true;
        if (spannedSlices || spent(clock, budgetMs))
            break;
    }
    // A slice that only adds to a message out of sight changes nothing in
    // view. Told of it, the view walks back over every hidden block to fit
    // its scroll bar, slice after slice: a storm of lone CRs would take
    // minutes instead of seconds. A message of a few thousand blocks (a long
    // word) goes in faster told: untold, the view catches up at its end at once.
    {
        const QSignalBlocker quiet(wasHidden && !finished && hiddenBlocks() > QuietAfterBlocks
                ? m_memo->document()->documentLayout()
                : nullptr);
        cursor.endEditBlock();
    }
    countFront();
    // Edits of their own: one edit from a removal to the end would have the
    // view forget the layout of every block between.
    m_trimming = !trim(budgetMs, m_memo->document()->characterCount() - charactersBefore,
        m_memo->document()->blockCount() - blocksBefore);
    if (finished)
        showEnd();
    const bool packing = !packBuffer(budgetMs);
    if (!m_queue.empty() || m_trimming || packing)
        schedule();
}

// Goes on with the front message; true once it is wholly in.
bool TMemoLines::appendFromFront(QTextCursor& cursor, const QElapsedTimer& clock, qint64 budgetMs)
{
    QTextDocument* document = m_memo->document();
    const QList<QByteArray>& lines = m_queue.front().lines;
    if (m_line < 0) {
        m_line = 0;
        m_needBreak = !document->isEmpty();
        m_messageStart = m_needBreak ? document->characterCount() : 0;
        m_frontBlocksBefore = m_needBreak ? 0 : 1;
        m_sliceBlocks = document->blockCount();
        m_frontCharactersHeld = m_frontBlocksHeld = 0;
        m_cut = false;
    }
    m_frontBlocksBefore = frontBlocks();
    m_sliceBlocks = document->blockCount();
    const int sliceStart = std::max(m_messageStart, document->characterCount() - 1);
    // Not movePosition(): that lays out the block it leaves, the last one
    // inserted, though the edit is not over.
    cursor.setPosition(document->characterCount() - 1);
    QString gathered;
    int gatheredRows = 0;
    const auto flush = [&] {
        TSoftBreaks::insertRows(cursor, gathered);
        gathered.clear();
        gatheredRows = 0;
    };
    while (!m_long.isEmpty() || m_line < lines.size()) {
        if (spent(clock, budgetMs) || (!m_long.isEmpty() && !appendLongLine(cursor, clock, budgetMs))) {
            flush();
            hideFrom(sliceStart);
            return false;
        }
        if (m_cut)
            break;
        if (m_line >= lines.size())
            break;
        QString line = CodePage::fromAnsi(lines.at(m_line++));
        // After a soft break the block is a continuation: a new line needs a
        // block of its own, which a line break in the text would not give.
        if (m_needBreak && m_continuing) {
            flush();
            cursor.insertBlock(QTextBlockFormat());
            m_continuing = false;
            m_needBreak = false;
        }
        // A line that could take the message past its share goes in as a
        // long one, a few rows at a time.
        const bool nearItsShare
            = m_messageBlocks > 0 && frontBlocks() + gatheredRows + 1 + line.size() >= m_messageBlocks;
        if (nearItsShare || !fitsOneInsertion(line)) {
            flush();
            if (m_needBreak)
                cursor.insertBlock(QTextBlockFormat());
            m_needBreak = true;
            m_long = std::move(line);
            m_offset = 0;
            continue;
        }
        if (m_needBreak)
            gathered += QLatin1Char('\n');
        gathered += line;
        gatheredRows += 1 + int(line.count(QLatin1Char('\n'))) + int(line.count(QLatin1Char('\r')));
        m_needBreak = true;
        if (gathered.size() >= GatherChars || gatheredRows >= GatherRows)
            flush();
    }
    flush();
    if (m_cut) {
        m_long.clear();
        m_offset = 0;
        m_line = int(lines.size());
    }
    return true;
}

// Goes on with a line too long for one block; false when the time is up first.
bool TMemoLines::appendLongLine(QTextCursor& cursor, const QElapsedTimer& clock, qint64 budgetMs)
{
    while (m_offset < m_long.size()) {
        if (cutAtItsShare())
            return true;
        if (spent(clock, budgetMs))
            return false;
        const int end = TSoftBreaks::pieceEnd(m_long, m_offset);
        cursor.insertText(m_long.mid(m_offset, end - m_offset));
        m_offset = end;
        if (m_offset >= m_long.size())
            break;
        const QChar at = m_long.at(m_offset);
        if (isRowBreak(at)) {
            // A run of empty rows (a storm of lone CRs) goes in a few hundred
            // at a time: a block inserted alone costs as much as a whole row of text.
            const qint64 rowsLeft = m_messageBlocks > 0 ? m_messageBlocks - frontBlocks() : GatherRows;
            const qsizetype most = std::max<qint64>(1, std::min<qint64>(GatherRows, rowsLeft));
            qsizetype run = 1;
            while (run < most && m_offset + run < m_long.size() && m_long.at(m_offset + run) == at)
                ++run;
            TSoftBreaks::insertRows(cursor, QString(run, at));
            m_offset += int(run);
            m_continuing = false;
        } else {
            cursor.insertBlock(TSoftBreaks::continuationFormat());
            m_continuing = true;
        }
    }
    m_long.clear();
    m_offset = 0;
    return true;
}

bool TMemoLines::frontIsIn() { return m_line >= 0 && m_long.isEmpty() && m_line >= m_queue.front().lines.size(); }

int TMemoLines::hiddenBlocks() const
{
    QTextDocument* document = m_memo->document();
    return document->blockCount() - document->findBlock(m_messageStart).blockNumber();
}

// A message half in stays out of sight, and out of every copy of the text.
void TMemoLines::hideFrom(int position)
{
    for (QTextBlock block = m_memo->document()->findBlock(position); block.isValid(); block = block.next())
        block.setVisible(false);
    m_hidden = true;
}

void TMemoLines::showEnd()
{
    QTextCursor cursor(m_memo->document());
    cursor.setPosition(m_lastLineStart);
    // A chat's view stays at the end, where the new text is.
    m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
    m_memo->setTextCursor(cursor);
}
