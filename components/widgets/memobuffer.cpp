#include "memobuffer.h"

#include "allocator.h"

#include <QElapsedTimer>
#include <QTextDocument>

// The buffer and the document's count of what is unused in it are the
// document's private state: no API reaches them.
#include <private/qtextdocument_p.h>

#include <algorithm>
#include <cstring>

namespace {

// Packing begins once this much of the buffer is unused, and a quarter of
// what is used: at the bound, every 10 s or so of a steady flood.
constexpr qint64 LeastUnused = 64 * 1024;
constexpr int UnusedShare = 4;
// Fragments gone over between looks at the clock.
constexpr int CheckEvery = 256;

// A pointer to a private member, taken where the language lets access go
// unchecked: in an explicit instantiation.
template <typename Tag, typename Tag::Type Member> struct Reach {
    friend typename Tag::Type member(Tag) { return Member; }
};
struct BufferOf {
    using Type = QString QTextDocumentPrivate::*;
    friend Type member(BufferOf);
};
struct UnreachableOf {
    using Type = uint QTextDocumentPrivate::*;
    friend Type member(UnreachableOf);
};
template struct Reach<BufferOf, &QTextDocumentPrivate::text>;
template struct Reach<UnreachableOf, &QTextDocumentPrivate::unreachableCharacterCount>;

QString& bufferOf(QTextDocument* document) { return QTextDocumentPrivate::get(document)->*member(BufferOf {}); }

bool spent(const QElapsedTimer& clock, qint64 budgetMs) { return budgetMs >= 0 && clock.elapsed() >= budgetMs; }

}

void TMemoBuffer::watch(QTextDocument* document)
{
    if (m_document)
        m_document->disconnect(this);
    stop();
    m_document = document;
    m_inOrder = true;
    m_length = document->characterCount();
    connect(document, &QTextDocument::contentsChange, this,
        [this](int from, int removed, int added) { changed(from, removed, added); });
}

bool TMemoBuffer::packable() const
{
    return m_takenOver && m_document && m_inOrder && !m_document->isUndoRedoEnabled();
}

// Told before the document would compact its buffer at the end of an edit.
void TMemoBuffer::changed(int from, int removed, int added)
{
    const int before = m_length;
    m_length = m_document->characterCount();
    if (!packable()) {
        stop();
        return;
    }
    // The document never compacts its buffer in one go: this does it.
    QTextDocumentPrivate::get(m_document)->*member(UnreachableOf {}) = 0;
    if (!m_packing)
        return;
    // Text added at the end comes after all in the buffer too; text put
    // anywhere else would not be where the pass expects it. A change of as
    // many characters as were there is a block marked to be laid out anew,
    // as a message coming into view is, from where it begins to the end.
    const bool atEnd = from >= before - 1;
    if (added == removed) {
        if (added > 0 && !atEnd && from + added < m_length - 1)
            stop();
        return;
    }
    if (added > removed && !atEnd) {
        stop();
        return;
    }
    if (from >= m_position)
        return;
    // Text removed before the position: the position goes back with it. Text
    // removed over it, or put in before it (at the end, before the document's
    // last separator, which the pass may have gone over): gone over again from
    // where the change begins. What was gone over before stays as it was.
    m_position = added == 0 && from + removed <= m_position ? m_position - removed : from;
}

qint64 TMemoBuffer::unused() const
{
    if (!packable())
        return -1;
    return bufferOf(m_document).size() - QTextDocumentPrivate::get(m_document)->length();
}

bool TMemoBuffer::wanted() const
{
    const qint64 free = unused();
    return free >= std::max<qint64>(LeastUnused, m_document->characterCount() / UnusedShare);
}

void TMemoBuffer::stop()
{
    m_packing = m_verifying = false;
    m_position = m_write = 0;
    m_lastEnd = 0;
}

bool TMemoBuffer::pack(qint64 budgetMs)
{
    if (!packable()) {
        stop();
        return true;
    }
    if (!m_packing) {
        if (!wanted())
            return true;
        stop();
        m_packing = m_verifying = true;
    }
    // Another copy of the buffer would see it change: the pass goes on at a
    // later slice, once the copy has gone.
    if (!bufferOf(m_document).isDetached())
        return true;
    QElapsedTimer clock;
    clock.start();
    if (m_verifying) {
        if (!walk(false, budgetMs, clock))
            return !m_packing;
        m_verifying = false;
        m_position = m_write = 0;
        m_lastEnd = 0;
        if (spent(clock, budgetMs))
            return false;
    }
    return walk(true, budgetMs, clock) || !m_packing;
}

// Goes over the fragments in the document's order from m_position. A block's
// separator is a fragment of its own, put in the buffer after the text that
// follows it when both came in one insertion; its character is known, so it
// is written, not moved. Each piece of text lies in the buffer after the one
// before it, and no nearer the front than the characters before it in the
// document: moved to the front in that order, no text is written over before
// it is moved. The check (verifying) makes sure of that order; the pass
// (moving) relies on it, as text only added at the end keeps it.
bool TMemoBuffer::walk(bool moving, qint64 budgetMs, const QElapsedTimer& clock)
{
    QTextDocumentPrivate* priv = QTextDocumentPrivate::get(m_document);
    QTextDocumentPrivate::FragmentMap& map = priv->fragmentMap();
    const QTextDocumentPrivate::BlockMap& blocks = priv->blockMap();
    QString& buffer = bufferOf(m_document);
    uint n = map.findNode(m_position);
    int offset = n ? m_position - int(map.position(n)) : 0;
    if (!moving && offset != 0) {
        m_position = 0;
        m_lastEnd = 0;
        n = map.findNode(0);
        offset = 0;
    }
    uint block = blocks.findNode(m_position);
    int blockEnd = block ? int(blocks.position(block) + blocks.size(block)) - 1 : -1;
    const auto disorder = [&] {
        m_inOrder = moving;
        stop();
        return false;
    };
    for (int steps = 1; n; n = map.next(n), offset = 0, ++steps) {
        QTextFragmentData* fragment = map.fragment(n);
        const int count = int(map.size(n)) - offset;
        if (m_position == blockEnd) {
            if (count != 1)
                return disorder();
            if (!moving && buffer.at(fragment->stringPosition) != QChar::ParagraphSeparator)
                return disorder();
            if (moving) {
                buffer.data()[m_write] = QChar::ParagraphSeparator;
                fragment->stringPosition = m_write++;
            }
            block = blocks.next(block);
            blockEnd = block ? blockEnd + int(blocks.size(block)) : -1;
        } else {
            const int from = fragment->stringPosition + offset;
            if (m_position + count > blockEnd)
                return disorder();
            if (!moving) {
                if (from < m_lastEnd || from < m_position)
                    return disorder();
                m_lastEnd = qint64(from) + count;
            } else if (from + count <= m_write) {
                // Packed already: the position went back over it.
            } else if (from >= m_write && (offset == 0 || from == m_write)) {
                if (from != m_write) {
                    QChar* data = buffer.data();
                    std::memmove(data + m_write, data + from, sizeof(QChar) * size_t(count));
                    fragment->stringPosition = m_write;
                }
                m_write += count;
            } else {
                // Not where the pass expects it: the rest stays as it is.
                stop();
                return false;
            }
        }
        m_position += count;
        if (steps % CheckEvery == 0 && spent(clock, budgetMs))
            return false;
    }
    if (moving) {
        buffer.truncate(m_write);
        // The buffer keeps its allocation, and the pages past the text, once
        // touched, would stay resident at the highest the text ever reached;
        // they are written again before they are read.
        // (Not capacity(): it counts the room before the text as well.)
        const qsizetype after = buffer.data_ptr().freeSpaceAtEnd();
        if (after > 2)
            releasePages(buffer.data() + buffer.size() + 1, sizeof(QChar) * size_t(after - 2));
        stop();
    }
    return true;
}
