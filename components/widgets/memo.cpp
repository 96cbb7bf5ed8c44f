#include "memo.h"

#include "controls.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>

#include <algorithm>

namespace {

// Past this many rows the text is taller than any memo, so the scroll bar
// stays: showing or hiding it changes the width, and the view re-wraps every
// row and makes a layout, a few hundred bytes, for each that it never showed
// (a million lone CRs took 280 MB so). Below the lower mark it comes and goes
// with the text's height again.
constexpr int ScrollBarStaysAbove = 8192;
constexpr int ScrollBarGoesBelow = 4096;

bool matchesAny(const QKeyEvent* event, std::initializer_list<QKeySequence::StandardKey> keys)
{
    return std::any_of(
        keys.begin(), keys.end(), [event](QKeySequence::StandardKey key) { return event->matches(key); });
}

// Backspace as the text control reads it: Shift may be held.
bool isBackspace(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier);
}

}

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_softBreaks(document())
    , m_lines(this)
    , m_paste(this, m_softBreaks)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Break at white space; a word wider than the memo breaks where it must,
    // so the memo never scrolls sideways.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    watchDocument();
}

TMemo::~TMemo() { finishCopies(); }

void TMemo::watchDocument()
{
    m_buffer.watch(document());
    connect(document(), &QTextDocument::contentsChange, this,
        [this](int position, int removed, int added) { noteChange(position, removed, added); });
    // The text control would tell a screen reader of each edit in positions
    // of the document; TMemoText tells it in those of the text it reads.
    for (QObject* control : children()) {
        if (control->inherits("QWidgetTextControl"))
            document()->disconnect(SIGNAL(contentsChange(int, int, int)), control);
    }
    connect(document(), &QTextDocument::blockCountChanged, this, &TMemo::keepScrollBar);
}

// Only a bar that comes and goes with the text is kept; one always there or
// never there stays as it was set.
void TMemo::keepScrollBar(int blocks)
{
    if (!m_scrollBarKept && blocks > ScrollBarStaysAbove && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded) {
        m_scrollBarKept = true;
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else if (m_scrollBarKept && blocks < ScrollBarGoesBelow) {
        m_scrollBarKept = false;
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

QColor TMemo::Color() const { return palette().color(QPalette::Base); }

void TMemo::SetColor(const QColor& color)
{
    setPaletteColor(QPalette::Base, color);
    ShowFormFontColor();
}

QColor TMemo::FontColor() const { return palette().color(QPalette::Text); }

void TMemo::SetFontColor(const QColor& color)
{
    m_fontColorSet = true;
    setPaletteColor(QPalette::Text, color);
}

void TMemo::SetFormFontColor(const QColor& color)
{
    m_formFontColor = color;
    ShowFormFontColor();
}

void TMemo::ShowFormFontColor()
{
    if (m_fontColorSet || !m_formFontColor.isValid())
        return;
    Graphics::showReadable(this, QPalette::Text, m_formFontColor);
}

void TMemo::setPaletteColor(QPalette::ColorRole role, const QColor& color)
{
    if (color == palette().color(role))
        return;
    QPalette colours = palette();
    colours.setColor(role, color);
    setPalette(colours);
}

void TMemo::SetFontSize(int points)
{
    if (points == FontSize())
        return;
    QFont changed = font();
    changed.setPointSize(points);
    setFont(changed);
}

QString TMemo::Text() const { return TextBetween(0, document()->characterCount() - 1); }

QString TMemo::TextBetween(int from, int to) const
{
    const int hidden = m_lines.HiddenFrom();
    if (hidden >= 0)
        to = std::min(to, hidden - 1);
    return from < to ? m_softBreaks.textBetween(from, to) : QString();
}

void TMemo::insertFromMimeData(const QMimeData* source)
{
    if (!isReadOnly() && source->hasText())
        m_paste.paste(source->text());
}

void TMemo::noteChange(int position, int removed, int added)
{
    m_paste.noteChange();
    m_accessibleText.noteChange(position, removed, added);
    // A paste keeps its runs short as it goes.
    if (m_softBreaks.mending() || isReadOnly() || m_paste.active())
        return;
    const bool pending = m_changedFrom >= 0;
    m_changedFrom = pending ? std::min(m_changedFrom, position) : position;
    m_changedTo = pending ? std::max(m_changedTo, position + added) : position + added;
    // Edits that come by no key or paste of this memo's own (a menu, the
    // program) are put in order once they are done.
    if (!pending)
        QMetaObject::invokeMethod(this, qOverload<>(&TMemo::keepRunsShort), Qt::QueuedConnection);
}

// Puts the blocks changed since the last call in order, as part of the edit
// that changed them.
void TMemo::keepRunsShort()
{
    if (m_changedFrom < 0)
        return;
    QTextDocument* document = this->document();
    const int last = document->characterCount() - 1;
    const QTextBlock first = document->findBlock(std::min(m_changedFrom, last));
    const QTextBlock end = document->findBlock(std::min(m_changedTo, last));
    m_changedFrom = m_changedTo = -1;
    // An undo goes back to a state that was already in order, and an edit of
    // ours would drop the steps to redo.
    if (isReadOnly() || document->isRedoAvailable())
        return;
    // Text set by the program has no edit to join.
    m_softBreaks.keepRunsShort(
        first, end, document->isUndoAvailable() ? TSoftBreaks::JoinLastEdit : TSoftBreaks::Unrecorded);
}

// Whether the key types a character that makes a run of its block too long.
bool TMemo::lengthensLongRun(const QKeyEvent* event) const
{
    const QString text = event->text();
    if (text.isEmpty() || !text.at(0).isPrint() || text.at(0).isSpace())
        return false;
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return true;
    const QString line = cursor.block().text();
    const int at = cursor.positionInBlock();
    int run = int(text.size());
    for (int i = at - 1; i >= 0 && run <= LongWordChunk && !line.at(i).isSpace(); --i)
        ++run;
    for (int i = at; i < line.size() && run <= LongWordChunk && !line.at(i).isSpace(); ++i)
        ++run;
    return run > LongWordChunk;
}

// A soft break is one place of the typed line with two cursor positions, the
// end of one block and the start of the next. A key that moves or deletes
// across it starts from the far side, so that it acts on a character.
void TMemo::stepOverSoftBreak(const QKeyEvent* event)
{
    using Key = QKeySequence::StandardKey;
    const bool selecting = matchesAny(
        event, { Key::SelectPreviousChar, Key::SelectNextChar, Key::SelectPreviousWord, Key::SelectNextWord });
    const bool backward = isBackspace(event)
        || matchesAny(event,
            { Key::MoveToPreviousChar, Key::SelectPreviousChar, Key::MoveToPreviousWord, Key::SelectPreviousWord,
                Key::DeleteStartOfWord });
    const bool forward = matchesAny(event,
        { Key::MoveToNextChar, Key::SelectNextChar, Key::MoveToNextWord, Key::SelectNextWord, Key::Delete,
            Key::DeleteEndOfWord });
    QTextCursor cursor = textCursor();
    if ((!backward && !forward) || (cursor.hasSelection() && !selecting))
        return;
    const QTextBlock block = cursor.block();
    const QTextCursor::MoveMode mode = selecting ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if (backward && cursor.atBlockStart() && ContinuesLine(block))
        cursor.setPosition(block.position() - 1, mode);
    else if (forward && cursor.atBlockEnd() && ContinuesLine(block.next()))
        cursor.setPosition(block.next().position(), mode);
    else
        return;
    setTextCursor(cursor);
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter belong to the memo, even a read-only one: they never
    // reach the form's default button. With any modifier they end the typed
    // line: no continuation, and no line separator inside a row.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!isReadOnly()) {
            QTextCursor cursor = textCursor();
            cursor.beginEditBlock();
            cursor.removeSelectedText();
            cursor.insertBlock(QTextBlockFormat());
            cursor.endEditBlock();
            setTextCursor(cursor);
            ensureCursorVisible();
            keepRunsShort();
        }
        event->accept();
        return;
    }
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    stepOverSoftBreak(event);
    // A key that is to start a block of the run is one step of undo with it.
    if (lengthensLongRun(event)) {
        QTextCursor step = textCursor();
        step.beginEditBlock();
        QPlainTextEdit::keyPressEvent(event);
        m_softBreaks.keepRunsShort(textCursor().block(), textCursor().block(), TSoftBreaks::InOpenEdit);
        step.endEditBlock();
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
    keepRunsShort();
}

// A word that runs on through soft breaks is one word to select.
void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    QTextCursor selection = textCursor();
    if (!selection.hasSelection())
        return;
    const auto joined = [](const QTextBlock& block) {
        const QString text = block.text();
        const QString before = block.previous().text();
        return ContinuesLine(block) && !text.isEmpty() && !before.isEmpty() && !text.front().isSpace()
            && !before.back().isSpace();
    };
    int start = selection.selectionStart();
    int end = selection.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.position() == start && joined(block);
         block = block.previous()) {
        QTextCursor word(block.previous());
        word.movePosition(QTextCursor::EndOfBlock);
        word.movePosition(QTextCursor::StartOfWord);
        start = word.position();
    }
    for (QTextBlock block = document()->findBlock(end).next();
         block.isValid() && block.position() - 1 == end && joined(block); block = block.next()) {
        QTextCursor word(block);
        word.movePosition(QTextCursor::EndOfWord);
        end = word.position();
    }
    selection.setPosition(start);
    selection.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(selection);
}

void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    QPlainTextEdit::inputMethodEvent(event);
    keepRunsShort();
}
