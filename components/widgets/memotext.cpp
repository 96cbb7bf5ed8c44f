#include "memotext.h"

#include "memo.h"

#include <QAccessible>
#include <QTextDocument>

#include <algorithm>

namespace {

int softBreakAt(const QTextBlock& block) { return TSoftBreaks::ContinuesLine(block) ? 1 : 0; }

}

TMemoText::TMemoText(TMemo* memo)
    : m_memo(memo)
{
}

int TMemoText::visibleEnd() const
{
    const int hidden = m_memo->hiddenFrom();
    return hidden >= 0 ? std::max(0, hidden - 1) : m_memo->document()->characterCount() - 1;
}

// Counted from the first block, whose own count is whatever the last recount
// from the top left there.
int TMemoText::softBefore(const QTextBlock& block)
{
    return block.userState() - m_memo->document()->firstBlock().userState();
}

// The first time a reader asks of a document: once, the cost of its size.
void TMemoText::ready()
{
    QTextDocument* document = m_memo->document();
    if (m_counted == document)
        return;
    int count = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        count += block.previous().isValid() ? softBreakAt(block) : 0;
        block.setUserState(count);
    }
    m_counted = document;
    m_told = visibleEnd();
}

int TMemoText::length()
{
    ready();
    return offsetOf(visibleEnd());
}

int TMemoText::offsetOf(int position)
{
    ready();
    return position - softBefore(m_memo->document()->findBlock(position));
}

// The position whose offset it is: each round adds the soft breaks passed
// since the last, a few hundred times fewer each time.
int TMemoText::positionOf(int offset)
{
    ready();
    QTextDocument* document = m_memo->document();
    const int last = document->characterCount() - 1;
    int position = std::clamp(offset, 0, last);
    for (;;) {
        const int next = std::min(last, offset + softBefore(document->findBlock(position)));
        if (next <= position)
            return position;
        position = next;
    }
}

QString TMemoText::text(int from, int to)
{
    const int end = visibleEnd();
    const int first = std::min(positionOf(std::max(from, 0)), end);
    const int last = to < 0 ? end : std::min(positionOf(to), end);
    QHash<int, QChar> breaks;
    QString text;
    if (last <= first)
        return text;
    text.reserve(last - first);
    QTextBlock block = m_memo->document()->findBlock(first);
    for (int position = block.position(); block.isValid() && position <= last; block = block.next()) {
        const int length = block.length();
        if (position > first) {
            const QChar before = TSoftBreaks::breakBefore(block, breaks);
            if (!before.isNull())
                text += before;
        }
        const int start = std::max(first - position, 0);
        const int stop = std::min(last - position, length - 1);
        if (stop > start)
            text += QStringView(block.text()).mid(start, stop - start);
        position += length;
    }
    return text;
}

QString TMemoText::lineAt(int offset, int* start, int* end)
{
    const int visible = visibleEnd();
    const QTextBlock at = m_memo->document()->findBlock(std::min(positionOf(offset), visible));
    QTextBlock first = at;
    while (TSoftBreaks::ContinuesLine(first) && first.previous().isValid())
        first = first.previous();
    QTextBlock last = at;
    while (last.next().isValid() && TSoftBreaks::ContinuesLine(last.next()))
        last = last.next();
    // With the line break that ends it, where one does.
    const int stop = std::min(visible, last.position() + last.length());
    *start = offsetOf(first.position());
    *end = std::max(*start, offsetOf(stop));
    return text(*start, *end);
}

int TMemoText::toldLength()
{
    return QAccessible::isActive() && m_counted == m_memo->document() ? offsetOf(m_told) : 0;
}

void TMemoText::documentReplaced()
{
    m_counted = nullptr;
    m_told = 0;
}

void TMemoText::noteChange(int position, int removed, int added)
{
    QTextDocument* document = m_memo->document();
    if (!QAccessible::isActive()) {
        m_counted = nullptr;
        return;
    }
    if (m_counted != document) {
        ready();
        return;
    }
    const int last = document->characterCount() - 1;
    recount(document->findBlock(std::min(position, last)), document->findBlock(std::min(position + added, last)));
    tell(position, removed, added);
}

// The counts of the changed blocks, and of those after them until a count is
// as it was: an edit that adds or removes no soft break costs its own size.
void TMemoText::recount(QTextBlock from, const QTextBlock& last)
{
    if (!from.previous().isValid()) {
        // From the top: counted back from the first block after the change,
        // whose count and all after it still hold.
        const QTextBlock after = last.next();
        if (after.isValid()) {
            for (QTextBlock block = last;; block = block.previous()) {
                block.setUserState(block.next().userState() - softBreakAt(block.next()));
                if (block == from)
                    return;
            }
        }
        from.setUserState(0);
        if (from == last)
            return;
        from = from.next();
    }
    bool past = false;
    for (QTextBlock block = from; block.isValid(); block = block.next()) {
        const int count = block.previous().userState() + softBreakAt(block);
        if (past && block.userState() == count)
            return;
        block.setUserState(count);
        past = past || block == last;
    }
}

// Tells a reader of what changed in what it can read, and of text that came
// into view: a message wholly in.
void TMemoText::tell(int position, int removed, int added)
{
    const int visible = visibleEnd();
    int told = m_told;
    if (told > position) {
        const int known = std::min(told - position, removed);
        if (known > 0) {
            QAccessibleTextRemoveEvent event(m_memo, offsetOf(position), QString(known, QLatin1Char(' ')));
            QAccessible::updateAccessibility(&event);
        }
        told = told >= position + removed ? told - removed + added : position + added;
        const int inserted = std::min(position + added, visible);
        if (inserted > position) {
            const int from = offsetOf(position);
            QAccessibleTextInsertEvent event(m_memo, from, text(from, offsetOf(inserted)));
            QAccessible::updateAccessibility(&event);
        }
        told = std::min(told, visible);
    }
    if (visible > told) {
        const int from = offsetOf(told);
        QAccessibleTextInsertEvent event(m_memo, from, text(from, offsetOf(visible)));
        QAccessible::updateAccessibility(&event);
    }
    m_told = visible;
}
