#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

// While a message goes in, its rows are hidden blocks at the end. Qt's own
// paint walks on past the last row shown through every one of them, and lays
// each out: a storm of lone CRs, 100,000 rows, then held 100,000 layouts
// (some 35 MiB) at once. This paint stops at the first hidden block, and
// draws what Qt's does of the rows before it: the text, the selection and
// the caret, for the text and the input method alike.
void TMemo::paintEvent(QPaintEvent* event)
{
    if (hiddenFrom() < 0) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    QPointF offset = contentOffset();
    const QRect viewRect = viewport()->rect();
    QRect exposed = event->rect();
    const qreal widest = document()->documentLayout()->documentSize().width();
    painter.setBrushOrigin(offset);
    // The right margin stays clear of a selection, as in Qt's own paint.
    const int rightmost
        = int(offset.x() + std::max(qreal(viewRect.width()), widest) - document()->documentMargin()) + cursorWidth();
    exposed.setRight(std::min(exposed.right(), rightmost));
    painter.setClipRect(exposed);
    const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    painter.setPen(context.palette.text().color());
    const bool caretShown = !isReadOnly() || (textInteractionFlags() & Qt::TextSelectableByKeyboard);
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && block.isVisible(); block = block.next()) {
        const QRectF bounds = blockBoundingRect(block).translated(offset);
        if (bounds.bottom() >= exposed.top() && bounds.top() <= exposed.bottom()) {
            QTextLayout* layout = block.layout();
            const int start = block.position();
            const int length = block.length();
            QList<QTextLayout::FormatRange> selections;
            for (const QAbstractTextDocumentLayout::Selection& range : context.selections) {
                const int from = range.cursor.selectionStart() - start;
                const int to = range.cursor.selectionEnd() - start;
                if (from < length && to > 0 && to > from)
                    selections.append({ from, to - from, range.format });
            }
            layout->draw(&painter, offset, selections, exposed);
            const int caret = context.cursorPosition;
            if (caretShown && caret >= start && caret < start + length)
                layout->drawCursor(&painter, offset, caret - start, cursorWidth());
            else if (!isReadOnly() && caret < -1 && !layout->preeditAreaText().isEmpty())
                layout->drawCursor(&painter, offset, layout->preeditAreaPosition() - (caret + 2), cursorWidth());
        }
        offset.ry() += bounds.height();
        if (offset.y() > viewRect.height())
            break;
    }
}
