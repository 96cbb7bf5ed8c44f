#include "retired.h"

#include "allocator.h"
#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr qint64 SliceMs = 8;
// Rows taken off the top at a time (from the top goes faster than from the
// end), and few enough rows to delete whole within a slice.
constexpr int RowsAtATime = 1024;
constexpr int DeleteWholeBelow = 4096;
// Giving pages back to the system costs by the page, a few microseconds
// each: the rows freed between two returns follow what the last one took.
constexpr qint64 ReturnMs = 10;
constexpr int ReturnAfterRowsLeast = 4096;
constexpr int ReturnAfterRowsMost = 262144;

}

TRetiredDocuments::TRetiredDocuments()
{
    m_slicer.setSingleShot(true);
    connect(&m_slicer, &QTimer::timeout, this, [this] { freeSlice(); });
}

TRetiredDocuments::~TRetiredDocuments() = default;

void TRetiredDocuments::retire(QTextDocument* document)
{
    document->setParent(nullptr);
    // Whoever watched it hears nothing of its going.
    document->blockSignals(true);
    if (document->documentLayout())
        document->documentLayout()->blockSignals(true);
    // With undo on, the removed text is not copied out of the document's
    // buffer after every slice, as it would be without; each slice's undo
    // steps are dropped at its end, and the buffer goes with the document.
    document->setUndoRedoEnabled(true);
    m_documents.emplace_back(document);
    if (!m_slicer.isActive())
        m_slicer.start(0);
}

// Each turn does one thing: takes rows off the oldest document, or deletes
// one that has few left, or gives the freed memory back; each of the last
// two can free tens of megabytes at once.
void TRetiredDocuments::freeSlice()
{
    if (m_returnDue || m_documents.empty()) {
        m_returnDue = false;
        returnMemory();
    } else if (m_documents.front()->blockCount() < DeleteWholeBelow) {
        m_documents.pop_front();
        m_returnDue = true;
    } else {
        removeRows(m_documents.front().get());
        m_returnDue = m_rowsSinceReturn >= m_returnAfterRows;
    }
    if (m_returnDue || !m_documents.empty())
        m_slicer.start(0);
}

void TRetiredDocuments::removeRows(QTextDocument* document)
{
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    while (document->blockCount() >= DeleteWholeBelow && clock.elapsed() < SliceMs) {
        cursor.setPosition(0);
        cursor.setPosition(document->findBlockByNumber(RowsAtATime).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_rowsSinceReturn += RowsAtATime;
    }
    cursor.endEditBlock();
    document->clearUndoRedoStacks();
}

void TRetiredDocuments::returnMemory()
{
    QElapsedTimer clock;
    clock.start();
    // The allocator keeps freed memory for the process; a cleared chat should give it back.
    releaseFreedMemory();
    const qint64 took = clock.elapsed();
    if (took > ReturnMs)
        m_returnAfterRows = std::max(ReturnAfterRowsLeast, m_returnAfterRows / 2);
    else if (took < ReturnMs / 4)
        m_returnAfterRows = std::min(ReturnAfterRowsMost, m_returnAfterRows * 2);
    m_rowsSinceReturn = 0;
}

// The memo's side: a fresh document in the old one's place.
void TMemo::takeFreshDocument()
{
    finishCopies();
    QTextDocument* old = document();
    const int removed = m_accessibleText.toldLength();
    auto* fresh = new QTextDocument(this);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setUndoRedoEnabled(old->isUndoRedoEnabled() || m_paste.heldUndoOff());
    m_paste.drop();
    fresh->setMaximumBlockCount(old->maximumBlockCount());
    old->disconnect(this);
    // The view deletes a document of its own that it lets go, at once.
    old->setParent(nullptr);
    setDocument(fresh);
    m_softBreaks.setDocument(fresh);
    m_accessibleText.documentReplaced();
    m_changedFrom = m_changedTo = -1;
    watchDocument();
    keepScrollBar(fresh->blockCount());
    m_retired.retire(old);
    // As the view tells of a document emptied in place: how much went, as spaces.
    if (removed > 0) {
        QAccessibleTextRemoveEvent event(this, 0, QString(removed, QLatin1Char(' ')));
        QAccessible::updateAccessibility(&event);
    }
}
