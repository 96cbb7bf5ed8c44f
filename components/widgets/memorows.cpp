#include "memolines.h"

#include "codepage.h"
#include "layoutpruner.h"
#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>

#include <vector>

const QStringList& TMemoLines::rows() const
{
    QTextDocument* document = m_memo->document();
    const int width = m_memo->viewport()->width();
    const QString fontKey = m_memo->font().key();
    if (document->revision() == m_revision && width == m_width && fontKey == m_fontKey)
        return m_rows;
    m_rows.clear();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // Asking for a block's rectangle lays it out if the view has not yet; a
    // layout made only to be read here goes again, or every block of a large
    // paste would keep one (some 400 bytes) once it was sent. Which blocks
    // the view had laid out is taken first: a block laid out here can change
    // the document's size, and the view lays out more ahead of the walk.
    std::vector<bool> viewLaidOut;
    viewLaidOut.reserve(size_t(document->blockCount()));
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        viewLaidOut.push_back(TLayoutPruner::hasLayout(block));
    size_t number = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++number) {
        const bool laidOut = number >= viewLaidOut.size() || viewLaidOut[number];
        layout->blockBoundingRect(block);
        const QString text = block.text();
        const QTextLayout* lines = block.layout();
        if (!lines || lines->lineCount() == 0) {
            m_rows.append(text);
        } else {
            for (int i = 0; i < lines->lineCount(); ++i) {
                const QTextLine line = lines->lineAt(i);
                m_rows.append(text.mid(line.textStart(), line.textLength()));
            }
        }
        if (!laidOut)
            TLayoutPruner::dropLayout(block);
    }
    if (!m_rows.isEmpty() && m_rows.last().isEmpty())
        m_rows.removeLast();
    m_revision = document->revision();
    m_width = width;
    m_fontKey = fontKey;
    return m_rows;
}

QByteArray TMemoLines::Get(int index) const { return CodePage::toAnsi(rows().at(index)); }

void TMemoLines::AddStrings(const QList<QByteArray>& lines)
{
    if (lines.isEmpty())
        return;
    m_queue.push({}, { lines, {}, {} });
    appendSlice(-1);
}
