#include "memolines.h"

#include "codepage.h"
#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>

const QStringList& TMemoLines::rows() const
{
    QTextDocument* document = m_memo->document();
    const int width = m_memo->viewport()->width();
    const QString fontKey = m_memo->font().key();
    if (document->revision() == m_revision && width == m_width && fontKey == m_fontKey)
        return m_rows;
    m_rows.clear();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Asking for the block's rectangle lays it out if the view has not yet.
        layout->blockBoundingRect(block);
        const QString text = block.text();
        const QTextLayout* lines = block.layout();
        if (!lines || lines->lineCount() == 0) {
            m_rows.append(text);
            continue;
        }
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            m_rows.append(text.mid(line.textStart(), line.textLength()));
        }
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
