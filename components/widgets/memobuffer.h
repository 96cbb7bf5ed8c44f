#pragma once

#include <QObject>
#include <QPointer>

class QTextDocument;

// A document's text lives in one buffer, to which text is only ever added:
// what is removed stays in it, unused. With undo off the document copies
// what is still used into a fresh buffer once enough is unused, in one go; at
// 32 Mi characters that is 64 MB, written into memory the system has yet to
// give, which held the window for half a second and more at the transcript's
// bound. Instead, this moves what is used to the front of the same buffer, a
// slice at a time, and cuts the buffer behind it.
//
// Only a document whose text is added at its end, and removed from anywhere,
// is packed so: its buffer then holds the document's text in order, but for
// the separators between blocks, whose character is known. Each pass checks
// that order first; a document that gets text anywhere else, or keeps its
// undo history, is left to compact its buffer its own way.
class TMemoBuffer : public QObject {
public:
    using QObject::QObject;

    // Watches a document from its first edit on.
    void watch(QTextDocument* document);
    // Packs the documents watched from now on, and keeps them from compacting
    // their buffers themselves.
    void takeOver() { m_takenOver = true; }
    // Whether enough of the buffer is unused to pack it.
    bool wanted() const;
    // Goes on packing for at most budgetMs (all at once when negative); true
    // once nothing more is to be done before the next edit.
    bool pack(qint64 budgetMs);
    bool packing() const { return m_packing; }
    // Characters in the buffer that the text no longer uses; -1 when the
    // document is not packed here.
    qint64 unused() const;

private:
    void changed(int from, int removed, int added);
    bool packable() const;
    // True once every fragment is gone over; false when the time is up first
    // or the order the pass relies on is not there (then packing() is false).
    bool walk(bool moving, qint64 budgetMs, const class QElapsedTimer& clock);
    void stop();

    QPointer<QTextDocument> m_document;
    bool m_takenOver = false;
    bool m_inOrder = true;
    int m_length = 0;
    bool m_packing = false;
    bool m_verifying = false;
    // The document position of the first fragment not yet gone over, where
    // its text goes in the buffer, and where the last one gone over ended.
    int m_position = 0;
    int m_write = 0;
    qint64 m_lastEnd = 0;
};
