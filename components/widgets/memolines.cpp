#include "memolines.h"

#include "codepage.h"
#include "memo.h"
#include "synchronizer.h"

#include <QAbstractTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>

#include <utility>

namespace {

constexpr QChar ZeroWidthSpace(0x200B);

void appendBreakingLongWords(QString& out, const QString& line)
{
    int run = 0;
    for (QChar c : line) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > TMemo::LongWordChunk) {
            out += ZeroWidthSpace;
            run = 1;
        }
        out += c;
    }
}

}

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
            if (m_memo->BreakLongWords())
                m_rows.last().remove(ZeroWidthSpace);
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
    QTextDocument* document = m_memo->document();
    QString text;
    if (!document->isEmpty())
        text += QLatin1Char('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        // A lone CR breaks the row as a lone LF does. Left as a CR, one that
        // ends a line would melt into the line break after it and vanish.
        QString line = CodePage::fromAnsi(lines.at(i));
        line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (m_memo->BreakLongWords())
            appendBreakingLongWords(text, line);
        else
            text += line;
    }
    const bool first = m_appending.isNull();
    if (first) {
        m_appending = QTextCursor(document);
        // Lays the text out once, when the edit ends.
        m_appending.beginEditBlock();
    }
    m_appending.movePosition(QTextCursor::End);
    m_appending.insertText(text);
    if (first)
        Synchronizer::afterCalls([memo = QPointer<TMemo>(m_memo)] {
            if (memo)
                memo->Lines()->finishAppending();
        });
}

void TMemoLines::finishAppending()
{
    QTextCursor cursor = std::exchange(m_appending, QTextCursor());
    cursor.endEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    m_memo->setTextCursor(cursor);
    // A chat's view stays at the end, where the new text is.
    m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
    m_memo->ensureCursorVisible();
}

void TMemoLines::Clear()
{
    if (!m_appending.isNull())
        finishAppending();
    m_memo->clear();
}
