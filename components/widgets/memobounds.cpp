// The transcript's bounds, by the one rule of fairness between senders
// (shares.h): past a bound, the sender holding the most of it gives way.
#include "memolines.h"

#include "logging.h"
#include "memo.h"

#include <QTextDocument>

namespace {

// What one removal takes at most: a removal is an edit, after which the
// view walks as many characters' worth of blocks as went; 65,536 empty rows
// go in some 20 ms. (Storms leaving in steps of 4,096 rows left a few
// megabytes more behind them over a hundred storms.)
constexpr qint64 StepCharacters = 64 * 1024;
constexpr qint64 StepBlocks = 65536;
// Moving what is used to the front of the document's buffer, after a slice.
constexpr qint64 PackMs = 4;

bool spent(const QElapsedTimer& clock, qint64 budgetMs) { return budgetMs >= 0 && clock.elapsed() >= budgetMs; }

}

void TMemoLines::finishMessage()
{
    QTextDocument* document = m_memo->document();
    if (m_hidden) {
        for (QTextBlock block = document->findBlock(m_messageStart); block.isValid(); block = block.next())
            block.setVisible(true);
        document->markContentsDirty(m_messageStart, document->characterCount() - 1 - m_messageStart);
        m_hidden = false;
    }
    QTextBlock last = document->lastBlock();
    while (TSoftBreaks::ContinuesLine(last) && last.previous().isValid())
        last = last.previous();
    m_lastLineStart = last.position();
    // From its first block to where the next message's will be.
    const QByteArray& source = m_queue.front().source;
    const QTextBlock first = document->findBlock(std::max(m_messageStart, 0));
    const Shown shown { first, document->characterCount() - first.position(),
        document->blockCount() - first.blockNumber() };
    m_characters.hold(source, shown.characters - m_frontCharactersHeld);
    m_blocks.hold(source, shown.blocks - m_frontBlocksHeld);
    m_frontCharactersHeld = m_frontBlocksHeld = 0;
    m_shown[source].push_back(shown);
    m_newest = source;
    std::function<void()> done = std::move(m_queue.front().done);
    m_queue.pop_front();
    m_line = -1;
    m_messageStart = -1;
    if (done)
        done();
}

void TMemoLines::Clear()
{
    if (m_line >= 0) {
        std::function<void()> done = std::move(m_queue.front().done);
        m_queue.pop_front();
        m_line = -1;
        m_messageStart = -1;
        m_long.clear();
        m_offset = 0;
        m_hidden = false;
        if (done)
            done();
    }
    m_continuing = false;
    forgetShown();
    m_revision = -1;
    // The view is empty at once; the old text goes in slices, and its memory
    // back to the system once it has gone.
    m_memo->takeFreshDocument();
    if (!m_queue.empty())
        schedule();
}

void TMemoLines::setBounds(qint64 characters, int blocks, int messageBlocks)
{
    m_maxCharacters = characters;
    m_maxBlocks = blocks;
    m_messageBlocks = messageBlocks;
    m_trimming = true;
    m_memo->buffer().takeOver();
    schedule();
}

bool TMemoLines::goingIn() const
{
    return m_line >= 0 && m_messageStart >= 0 && m_messageStart < m_memo->document()->characterCount();
}

qint64 TMemoLines::frontBlocks() const
{
    return m_frontBlocksBefore + m_memo->document()->blockCount() - m_sliceBlocks;
}

bool TMemoLines::cutAtItsShare()
{
    if (m_cut)
        return true;
    if (m_messageBlocks <= 0 || frontBlocks() < m_messageBlocks)
        return false;
    m_cut = true;
    const QByteArray& source = m_queue.frontSource();
    qCInfo(lcNet).noquote() << "cut" << (source.isEmpty() ? QByteArray("a message") : source) << "at" << m_messageBlocks
                            << "rows, the most that one message may hold of the transcript";
    return true;
}

// The message going in counts for its sender as it grows.
void TMemoLines::countFront()
{
    if (!goingIn())
        return;
    const QByteArray& source = m_queue.frontSource();
    const qint64 characters = m_memo->document()->characterCount() - m_messageStart;
    const qint64 blocks = frontBlocks();
    m_characters.hold(source, characters - m_frontCharactersHeld);
    m_blocks.hold(source, blocks - m_frontBlocksHeld);
    m_frontCharactersHeld = characters;
    m_frontBlocksHeld = blocks;
}

// The sender whose oldest message goes next, if a bound is passed: the one
// holding the most of what is over. The newest message stays, and the one
// going in, so that a sender holding nothing else is passed over.
std::optional<QByteArray> TMemoLines::givingWay() const
{
    // A message that has begun to leave goes on leaving, bound or not.
    if (m_leaving)
        return m_leaving;
    QTextDocument* document = m_memo->document();
    const bool going = goingIn();
    const auto canGive = [&](const std::optional<QByteArray>& source) {
        const auto found = source ? m_shown.find(*source) : m_shown.end();
        return found != m_shown.end() && !found->second.empty()
            && (going || found->second.size() > 1 || *source != m_newest);
    };
    const auto from = [&](const TShares<QByteArray>& shares) -> std::optional<QByteArray> {
        std::optional<QByteArray> source = shares.heaviest();
        if (source && !canGive(source))
            source = shares.heaviest(*source);
        return canGive(source) ? source : std::nullopt;
    };
    std::optional<QByteArray> source;
    if (m_maxCharacters > 0 && document->characterCount() > m_maxCharacters)
        source = from(m_characters);
    if (!source && m_maxBlocks > 0 && document->blockCount() > m_maxBlocks)
        source = from(m_blocks);
    return source;
}

// At least as much leaves as came in the slice, so that the transcript
// does not grow past its bounds while a storm goes in; a removed block
// costs less than an inserted one.
bool TMemoLines::trim(qint64 budgetMs, qint64 cameCharacters, qint64 cameBlocks)
{
    if (m_maxCharacters <= 0 && m_maxBlocks <= 0 && !m_leaving)
        return true;
    QTextDocument* document = m_memo->document();
    const qint64 charactersBefore = document->characterCount();
    const qint64 blocksBefore = document->blockCount();
    QElapsedTimer clock;
    clock.start();
    for (int steps = 0;; ++steps) {
        const std::optional<QByteArray> source = givingWay();
        if (!source)
            return true;
        const bool keptUp = charactersBefore - document->characterCount() >= cameCharacters
            && blocksBefore - document->blockCount() >= cameBlocks;
        if (steps > 0 && keptUp && spent(clock, budgetMs))
            return false;
        removeStep(*source);
    }
}

// Removes the source's oldest message, or a step's worth from its start: a
// message that leaves in several steps is shown shorter meanwhile.
void TMemoLines::removeStep(const QByteArray& source)
{
    QTextDocument* document = m_memo->document();
    const auto found = m_shown.find(source);
    Shown& oldest = found->second.front();
    const int from = oldest.first.position();
    int to = from + int(oldest.characters);
    qint64 blocks = oldest.blocks;
    QTextBlock rest;
    if (oldest.characters > StepCharacters || oldest.blocks > StepBlocks) {
        rest = document->findBlock(from + int(StepCharacters));
        if (oldest.blocks > StepBlocks) {
            const QTextBlock byCount = document->findBlockByNumber(oldest.first.blockNumber() + int(StepBlocks));
            if (!rest.isValid() || byCount.position() < rest.position())
                rest = byCount;
        }
        if (rest.isValid() && rest.position() > from && rest.position() < to) {
            to = rest.position();
            blocks = rest.blockNumber() - oldest.first.blockNumber();
        } else {
            rest = QTextBlock();
        }
    }
    // The block at the end of what goes stays, and with it what refers to
    // it: the next message's first block.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    const int cut = to - from;
    m_characters.hold(source, -cut);
    m_blocks.hold(source, -blocks);
    if (rest.isValid()) {
        oldest.first = rest;
        oldest.characters -= cut;
        oldest.blocks -= blocks;
        m_leaving = source;
    } else {
        m_leaving.reset();
        found->second.pop_front();
        if (found->second.empty())
            m_shown.erase(found);
    }
    if (m_messageStart >= to)
        m_messageStart -= cut;
    if (m_line >= 0)
        m_sliceBlocks -= int(blocks);
    if (m_lastLineStart >= to)
        m_lastLineStart -= cut;
    else if (m_lastLineStart > from)
        m_lastLineStart = from;
}

bool TMemoLines::packBuffer(qint64 budgetMs) { return m_memo->buffer().pack(budgetMs < 0 ? -1 : PackMs); }

void TMemoLines::forgetShown()
{
    m_shown.clear();
    m_newest.clear();
    m_leaving.reset();
    m_characters.releaseAll();
    m_blocks.releaseAll();
    m_frontCharactersHeld = m_frontBlocksHeld = 0;
    m_trimming = false;
}
