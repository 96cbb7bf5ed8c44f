/*
 * Presents a memo to assistive tools as one multi-line text. Tools speak in offsets of the text as
 * typed, while the document has its own positions; TMemoText converts both ways, so an offset
 * never goes to a cursor unconverted. Caret and selection are read from and written to the memo's
 * own text cursor, and nothing is stored here. Setting the caret, selecting and scrolling go
 * through setSelection, every edit through replaceText, and the lookups before and after an offset
 * through textAtOffset.
 */
#include "memo.h"
#include "memotext.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// A word or a sentence is looked for this far either way, not in the whole
// of a line that may be a megabyte long.
constexpr int BoundaryWindow = 4096;

class MemoAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit MemoAccessible(TMemo* memo)
        : QAccessibleWidget(memo, QAccessible::EditableText)
    {
    }

    TMemo* memo() const { return static_cast<TMemo*>(widget()); }
    TMemoText& memoText() const { return memo()->accessibleText(); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The casts come before the pointer turns into void*: each base lies at its own address
        // within the object, and the caller casts straight back to the interface it asked for.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        // Read-only is looked up at each request, so a read-only memo offers its text but no
        // editing.
        if (type == QAccessible::EditableTextInterface && !memo()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.selectableText = true;
        if (memo()->isReadOnly())
            state.readOnly = true;
        else
            state.editable = true;
        return state;
    }

    // Its value would be the whole text: a reader reads it through the text.
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? QString() : QAccessibleWidget::text(kind);
    }

    // There is one selection at most, so an index other than 0 gives 0 to 0, as does no selection.
    // Start is the lower end, whichever way the user selected.
    void selection(int index, int* start, int* end) const override
    {
        const QTextCursor cursor = memo()->textCursor();
        *start = *end = 0;
        if (index != 0 || !cursor.hasSelection())
            return;
        *start = memoText().offsetOf(cursor.selectionStart());
        *end = memoText().offsetOf(cursor.selectionEnd());
    }
    int selectionCount() const override { return memo()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        // textCursor() returns a copy, so the change shows only once it is set back; the caret
        // stays where it was.
        QTextCursor cursor = memo()->textCursor();
        cursor.clearSelection();
        memo()->setTextCursor(cursor);
    }
    // The anchor goes to start and the caret to end; with both equal, this just places the caret
    // and selects nothing.
    void setSelection(int, int start, int end) override
    {
        QTextCursor cursor = memo()->textCursor();
        cursor.setPosition(memoText().positionOf(start));
        cursor.setPosition(memoText().positionOf(end), QTextCursor::KeepAnchor);
        memo()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return memoText().offsetOf(memo()->textCursor().position()); }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    QString text(int start, int end) const override { return memoText().text(start, end); }
    int characterCount() const override { return memoText().length(); }

    QRect characterRect(int offset) const override
    {
        // A cursor of its own, so that measuring a character does not move the user's caret.
        QTextCursor cursor(memo()->document());
        cursor.setPosition(memoText().positionOf(offset));
        QRect rect = memo()->cursorRect(cursor);
        // The rectangle of a cursor is only as wide as the caret, so the average character width
        // stands in for the character's.
        rect.setWidth(std::max(1, memo()->fontMetrics().averageCharWidth()));
        return QRect(memo()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint at = memo()->viewport()->mapFromGlobal(point);
        if (!memo()->viewport()->rect().contains(at))
            return -1;
        return memoText().offsetOf(memo()->cursorForPosition(at).position());
    }
    void scrollToSubstring(int start, int end) override
    {
        // The view can only be told to follow its caret, so the range is selected, and its end is
        // what comes into view.
        setSelection(0, start, end);
        memo()->ensureCursorVisible();
    }
    // Edits from an assistive tool go in as typed ones would, in the
    // offsets of the text as typed.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override
    {
        if (memo()->isReadOnly())
            return;
        // After a paste still going in, as a key would be.
        memo()->Lines();
        QTextCursor cursor = memo()->textCursor();
        // Converted only now, as the end of a paste may have changed the document.
        cursor.setPosition(memoText().positionOf(start));
        cursor.setPosition(memoText().positionOf(end), QTextCursor::KeepAnchor);
        memo()->setTextCursor(cursor);
        // Typed text takes the place of the selection: an empty text deletes it, and with start
        // equal to end nothing is replaced.
        memo()->insertPlainText(text);
    }

    QString attributes(int offset, int* start, int* end) const override
    {
        *start = offset;
        *end = offset + 1;
        return QString();
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        // An offset equal to the length is valid, being the caret after the last character. The
        // end given back is exclusive; both stay -1 for an offset outside.
        const int length = memoText().length();
        *start = *end = -1;
        if (offset < 0 || offset > length)
            return QString();
        switch (type) {
        case QAccessible::NoBoundary:
            *start = 0;
            *end = length;
            return memoText().text(0, length);
        // At the very end the last character is given: with length 5, offset 5 gives 4 to 5. An
        // empty text gives 0 to 0.
        case QAccessible::CharBoundary:
            *start = std::min(offset, std::max(0, length - 1));
            *end = std::min(*start + 1, length);
            return memoText().text(*start, *end);
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
            return memoText().lineAt(offset, start, end);
        default:
            break;
        }
        // Words and sentences within the line, looked for near the offset.
        int lineStart = 0;
        int lineEnd = 0;
        memoText().lineAt(offset, &lineStart, &lineEnd);
        // For offset 10000 in a line from 0 to 1000000 the window is 5904 to 14096; a word
        // reaching past it is cut at its edge.
        const int from = std::max(lineStart, offset - BoundaryWindow);
        const int to = std::min(lineEnd, offset + BoundaryWindow);
        const QString window = memoText().text(from, to);
        QTextBoundaryFinder finder(
            type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, window);
        finder.setPosition(std::min(offset - from, int(window.size())));
        // A boundary right at the offset starts the unit. Stepping back moves the finder, so the
        // next boundary is that of the same unit: in "ab cd", offsets 3 and 4 both give 3 to 5.
        int before = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
        int after = finder.toNextBoundary();
        before = std::max(before, 0);
        // The finder returns -1 when no boundary follows, as at the window's end; the unit then
        // ends with the window.
        after = after < 0 ? int(window.size()) : after;
        *start = from + before;
        *end = from + after;
        return window.mid(before, after - before);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        int atStart = 0;
        int atEnd = 0;
        textAtOffset(offset, type, &atStart, &atEnd);
        // Covers both a unit that starts the text and the -1 of an offset outside it.
        if (atStart <= 0) {
            *start = *end = -1;
            return QString();
        }
        // The character just before this unit lies in the previous one: in "ab cd" by words,
        // offset 4 is in 3 to 5, so offset 2 is looked up and gives the space.
        return textAtOffset(atStart - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        int atStart = 0;
        int atEnd = 0;
        textAtOffset(offset, type, &atStart, &atEnd);
        if (atEnd < 0 || atEnd >= memoText().length()) {
            *start = *end = -1;
            return QString();
        }
        // The end is exclusive, so it is already the first offset after this unit.
        return textAtOffset(atEnd, type, start, end);
    }
};

}

// The cast is unchecked, so the widget must be a TMemo; the new object is handed to the caller.
QAccessibleInterface* memoAccessible(QWidget* memo) { return new MemoAccessible(static_cast<TMemo*>(memo)); }
