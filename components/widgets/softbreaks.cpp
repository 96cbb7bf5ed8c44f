/*
 * Stores an over-long unbroken run of text as several blocks and joins them again when the text is
 * read back. How a block began is kept only in its block format, as one of two boolean properties:
 * a soft break, a lone CR, or neither for a plain line break. The inserting methods set these
 * marks and textBetween turns them back into characters. After an edit, keepRunsShort mends the
 * blocks round it in two steps, first dropping stray soft breaks, then breaking long runs in the
 * blocks as the first step left them.
 */
#include "softbreaks.h"

#include <QTextDocument>

#include <algorithm>

namespace {

constexpr int ContinuesLineProperty = QTextFormat::UserProperty;
constexpr int FollowsLoneCRProperty = QTextFormat::UserProperty + 1;
constexpr int LargeRangeChars = 64 * 1024;

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c == QChar::LineSeparator;
}

}

bool TSoftBreaks::ContinuesLine(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(ContinuesLineProperty);
}

QChar TSoftBreaks::breakBefore(const QTextBlock& block, QHash<int, QChar>& known)
{
    // A format index has meaning only within one document, so known must not be carried over to
    // another.
    auto found = known.find(block.blockFormatIndex());
    if (found == known.end()) {
        const QChar before = ContinuesLine(block) ? QChar()
            : FollowsLoneCR(block)                ? QLatin1Char('\r')
                                                  : QLatin1Char('\n');
        found = known.insert(block.blockFormatIndex(), before);
    }
    return *found;
}

QTextBlockFormat TSoftBreaks::continuationFormat()
{
    QTextBlockFormat format;
    format.setProperty(ContinuesLineProperty, true);
    return format;
}

bool TSoftBreaks::FollowsLoneCR(const QTextBlock& block)
{
    return block.blockFormat().boolProperty(FollowsLoneCRProperty);
}

QTextBlockFormat TSoftBreaks::loneCRFormat()
{
    QTextBlockFormat format;
    format.setProperty(FollowsLoneCRProperty, true);
    return format;
}

void TSoftBreaks::insertRows(QTextCursor& cursor, const QString& text)
{
    // A "\n" of insertText() gives its new block the format of the block it
    // breaks: a break of the other kind needs a block of its own format.
    enum Kind { Plain, AfterCR, Other };
    const auto kindOf = [](const QTextBlock& block) {
        const QTextBlockFormat format = block.blockFormat();
        // No character asks for Other, so the first break after a soft-broken block gets a fresh
        // format; insertText() would pass the soft break's mark on to the new line.
        if (format.boolProperty(ContinuesLineProperty))
            return Other;
        return format.boolProperty(FollowsLoneCRProperty) ? AfterCR : Plain;
    };
    Kind kind = kindOf(cursor.block());
    const auto insertRun = [&](qsizetype from, qsizetype to) {
        if (from >= to)
            return;
        QString run = text.mid(from, to - from);
        // In this state the run's breaks are all "\r"; as "\n" they let each new block inherit the
        // lone CR format.
        if (kind == AfterCR)
            run.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        cursor.insertText(run);
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        const Kind wanted = c == QLatin1Char('\r') ? AfterCR : Plain;
        // From a plain block, "a\rb\rc\nd" goes in as "a", a lone CR block, "b\nc" in one call, a
        // plain block and "d".
        if (wanted == kind)
            continue;
        insertRun(start, i);
        cursor.insertBlock(wanted == AfterCR ? loneCRFormat() : QTextBlockFormat());
        kind = wanted;
        start = i + 1;
    }
    insertRun(start, text.size());
}

int TSoftBreaks::pieceEnd(const QString& text, int from)
{
    const auto isBreak = [&](int i) { return text.at(i) == QLatin1Char('\n') || text.at(i) == QLatin1Char('\r'); };
    const int limit = int(std::min<qsizetype>(text.size(), from + LongWordChunk));
    for (int i = from; i < limit; ++i) {
        if (isBreak(i))
            return i;
    }
    // A break right at limit ends the piece there, so a line of exactly 512 characters is not cut
    // at an earlier space.
    if (limit == text.size() || isBreak(limit))
        return limit;
    // In a line of 600 characters read from 0, a last space at index 499 gives 500, the space
    // staying in the piece; one at index 200 comes too early, and the cut falls at 512.
    for (int i = limit; i > from + LongWordChunk / 2; --i) {
        if (text.at(i - 1).isSpace())
            return i;
    }
    return limit;
}

QString TSoftBreaks::textBetween(int from, int to) const
{
    // A large range is read from the document's text in one piece: asking
    // every block for its own text costs an allocation a block.
    const bool large = to - from > LargeRangeChars;
    const QString raw = large ? m_document->toRawText() : QString();
    QHash<int, QChar> breaks;
    QString text;
    text.reserve(to - from);
    QTextBlock block = m_document->findBlock(from);
    // A block's position is a walk through the document's tree; the next
    // one's is this one's and its length.
    for (int position = block.position(); block.isValid() && position <= to; block = block.next()) {
        const int length = block.length();
        // The break before a block that starts at from lies outside the range. A block starting
        // exactly at to adds its break and no text: "ab\ncd" from 1 to 3 gives "b\n".
        if (position > from) {
            const QChar before = breakBefore(block, breaks);
            if (!before.isNull())
                text += before;
        }
        const int start = std::max(from - position, 0);
        const int end = std::min(to - position, length - 1);
        // The raw text has one character for each document position, separators included, so
        // positions index it directly.
        if (large)
            text += QStringView(raw).mid(position + start, end - start);
        else
            text += QStringView(block.text()).mid(start, end - start);
        position += length;
    }
    return text;
}

void TSoftBreaks::insert(QTextCursor& cursor, const QString& text)
{
    // The selection goes first, as the block start and the run read below must describe the text
    // that stays.
    cursor.removeSelectedText();
    const int firstStart = cursor.block().position();
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    int run = 0;
    // Counts the unbroken run that ends at the cursor and stops at 513, where the next unspaced
    // character needs a soft break anyway.
    while (run < before.size() && run <= LongWordChunk && !before.at(before.size() - 1 - run).isSpace())
        ++run;
    QString piece;
    const auto flush = [&] {
        cursor.insertText(piece);
        piece.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isLineBreak(c)) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            flush();
            // The explicit empty format keeps the new line from inheriting a soft break's or lone
            // CR's mark.
            cursor.insertBlock(QTextBlockFormat());
            run = 0;
            continue;
        }
        run = c.isSpace() ? 0 : run + 1;
        // With a run of 510 before the cursor, "abcd" puts "ab" in the old block, and "c" starts
        // the continuation with run 1.
        if (run > LongWordChunk) {
            flush();
            cursor.insertBlock(continuationFormat());
            run = 1;
        }
        piece += c;
    }
    flush();
    // The text that stood after the cursor was not counted above and may now extend a run. The
    // first block is found by its start, which the edits behind it do not move.
    keepRunsShort(m_document->findBlock(firstStart), cursor.block(), InOpenEdit);
}

void TSoftBreaks::keepRunsShort(const QTextBlock& first, const QTextBlock& last, EditMode mode)
{
    QTextCursor editor(m_document);
    const bool undo = m_document->isUndoRedoEnabled();
    bool editing = false;
    // Called before every change but acts once. Switching undo off clears Qt's undo stack, so a
    // pass with nothing to mend must never get here.
    const std::function<void()> edit = [&] {
        if (editing)
            return;
        editing = true;
        m_mending = true;
        if (mode == JoinLastEdit)
            editor.joinPreviousEditBlock();
        else if (mode == Unrecorded)
            m_document->setUndoRedoEnabled(false);
    };
    const QTextBlock stop = last.next().isValid() ? last.next().next() : QTextBlock();
    QList<int> starts;
    for (QTextBlock block = first; block.isValid() && block != stop; block = block.next())
        starts.append(block.position());
    dropStraySoftBreaks(editor, starts, edit);
    breakLongRuns(editor, starts.first(), starts.last(), edit);
    if (!editing)
        return;
    if (mode == JoinLastEdit)
        editor.endEditBlock();
    else if (mode == Unrecorded)
        m_document->setUndoRedoEnabled(undo);
    // Cleared only after endEditBlock(), where Qt reports the joined changes, so that a listener
    // asking mending() during them gets true.
    m_mending = false;
}

void TSoftBreaks::dropStraySoftBreaks(QTextCursor& editor, const QList<int>& starts, const std::function<void()>& edit)
{
    // From the end, so that the positions still ahead stay where they are.
    for (auto start = starts.crbegin(); start != starts.crend(); ++start) {
        const QTextBlock block = m_document->findBlock(*start);
        if (!ContinuesLine(block))
            continue;
        // The document's first block has no line to continue, so it only loses its mark. Below, a
        // length of 1 is an empty block, since length() counts the separator.
        if (!block.previous().isValid()) {
            edit();
            editor.setPosition(block.position());
            editor.setBlockFormat(QTextBlockFormat());
        } else if (block.length() == 1 || block.previous().length() == 1) {
            // The joined block is the earlier one, a typed line's start or not.
            const QTextBlockFormat kept = block.previous().blockFormat();
            edit();
            editor.setPosition(block.position());
            editor.deletePreviousChar();
            editor.setBlockFormat(kept);
        }
    }
}

void TSoftBreaks::breakLongRuns(QTextCursor& editor, int from, int to, const std::function<void()>& edit)
{
    // Joins may have shortened the document since to was recorded, so it is held within the text.
    const QTextBlock last = m_document->findBlock(std::min(to, m_document->characterCount() - 1));
    QList<int> breaks;
    for (QTextBlock block = m_document->findBlock(from); block.isValid(); block = block.next()) {
        const QString text = block.text();
        int run = 0;
        for (int i = 0; i < text.size(); ++i) {
            run = text.at(i).isSpace() ? 0 : run + 1;
            // A word of 1300 characters from position 0 gets breaks at 512 and 1024, giving blocks
            // of 512, 512 and 276.
            if (run > LongWordChunk) {
                breaks.append(block.position() + i);
                run = 1;
            }
        }
        if (block == last)
            break;
    }
    // Last break first, as each inserted block shifts the positions after it by one.
    for (auto at = breaks.crbegin(); at != breaks.crend(); ++at) {
        edit();
        editor.setPosition(*at);
        editor.insertBlock(continuationFormat());
    }
}
