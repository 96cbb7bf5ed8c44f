#include "controls.h"

#include "application.h"
#include "codepage.h"
#include "synchronizer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr QChar ZeroWidthSpace(0x200B);
constexpr int ContinuesLineProperty = QTextFormat::UserProperty;

QTextBlockFormat continuationFormat()
{
    QTextBlockFormat format;
    format.setProperty(ContinuesLineProperty, true);
    return format;
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c == QChar::LineSeparator;
}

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

void Graphics::setBackground(QWidget* widget, TColor color)
{
    const QPalette desktop = QApplication::palette();
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, desktop.color(color == clButton ? QPalette::Button : QPalette::Window));
    widget->setPalette(colours);
}

// --- TMemoLines ---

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

// --- TMemo ---

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_lines(this)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Break at white space; a word wider than the memo breaks where it must,
    // so the memo never scrolls sideways.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    connect(document(), &QTextDocument::contentsChange, this,
        [this](int position, int, int added) { noteChange(position, added); });
}

QColor TMemo::Color() const { return palette().color(QPalette::Base); }

void TMemo::SetColor(const QColor& color) { setPaletteColor(QPalette::Base, color); }

QColor TMemo::FontColor() const { return palette().color(QPalette::Text); }

void TMemo::SetFontColor(const QColor& color) { setPaletteColor(QPalette::Text, color); }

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

bool TMemo::ContinuesLine(const QTextBlock& block) { return block.blockFormat().boolProperty(ContinuesLineProperty); }

QString TMemo::Text() const { return TextBetween(0, document()->characterCount() - 1); }

QString TMemo::TextBetween(int from, int to) const
{
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !ContinuesLine(block))
            text += QLatin1Char('\n');
        const int start = std::max(from - block.position(), 0);
        const int end = std::min(to - block.position(), block.length() - 1);
        text += QStringView(block.text()).mid(start, end - start);
    }
    if (m_breakLongWords)
        text.remove(ZeroWidthSpace);
    return text;
}

// Only plain text leaves a memo. Its text has no formatting of its own, and
// the rich formats of a copy would carry the marks and blocks of its layout.
QMimeData* TMemo::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(TextBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void TMemo::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    insertBreakingLongRuns(cursor, source->text());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Inserts within the cursor's open edit block, so that the layout sees only
// short runs. Every line break of the text ends a typed line.
void TMemo::insertBreakingLongRuns(QTextCursor& cursor, const QString& text)
{
    cursor.removeSelectedText();
    const int firstStart = cursor.block().position();
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    int run = 0;
    while (run < before.size() && run <= LongWordChunk && !before.at(before.size() - 1 - run).isSpace())
        ++run;
    QString piece;
    const auto flush = [&] {
        cursor.insertText(piece);
        piece.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isLineBreak(c)) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            flush();
            cursor.insertBlock(QTextBlockFormat());
            run = 0;
            continue;
        }
        run = c.isSpace() ? 0 : run + 1;
        if (run > LongWordChunk) {
            flush();
            cursor.insertBlock(continuationFormat());
            run = 1;
        }
        piece += c;
    }
    flush();
    keepRunsShort(document()->findBlock(firstStart), cursor.block(), InOpenEdit);
}

void TMemo::noteChange(int position, int added)
{
    if (m_keepingRunsShort || isReadOnly())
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
    keepRunsShort(first, end, document->isUndoAvailable() ? JoinLastEdit : Unrecorded);
}

// Within the blocks first to last and the one after: a soft break stands only
// between text, and no block holds an unbroken run longer than LongWordChunk.
// Touches the undo history only when there is something to mend.
void TMemo::keepRunsShort(const QTextBlock& first, const QTextBlock& last, EditMode mode)
{
    QTextDocument* document = this->document();
    QTextCursor editor(document);
    const bool undo = document->isUndoRedoEnabled();
    bool editing = false;
    const std::function<void()> edit = [&] {
        if (editing)
            return;
        editing = true;
        m_keepingRunsShort = true;
        if (mode == JoinLastEdit)
            editor.joinPreviousEditBlock();
        else if (mode == Unrecorded)
            document->setUndoRedoEnabled(false);
    };
    const QTextBlock stop = last.next().isValid() ? last.next().next() : QTextBlock();
    QList<int> starts;
    for (QTextBlock block = first; block.isValid() && block != stop; block = block.next())
        starts.append(block.position());
    dropStraySoftBreaks(editor, starts, edit);
    breakLongRuns(editor, starts.first(), starts.last(), edit);
    if (!editing)
        return;
    if (mode == JoinLastEdit)
        editor.endEditBlock();
    else if (mode == Unrecorded)
        document->setUndoRedoEnabled(undo);
    m_keepingRunsShort = false;
}

void TMemo::dropStraySoftBreaks(QTextCursor& editor, const QList<int>& starts, const std::function<void()>& edit)
{
    // From the end, so that the positions still ahead stay where they are.
    for (auto start = starts.crbegin(); start != starts.crend(); ++start) {
        const QTextBlock block = document()->findBlock(*start);
        if (!ContinuesLine(block))
            continue;
        if (!block.previous().isValid()) {
            edit();
            editor.setPosition(block.position());
            editor.setBlockFormat(QTextBlockFormat());
        } else if (block.length() == 1 || block.previous().length() == 1) {
            // The joined block is the earlier one, a typed line's start or not.
            const QTextBlockFormat kept = block.previous().blockFormat();
            edit();
            editor.setPosition(block.position());
            editor.deletePreviousChar();
            editor.setBlockFormat(kept);
        }
    }
}

void TMemo::breakLongRuns(QTextCursor& editor, int from, int to, const std::function<void()>& edit)
{
    QTextDocument* document = this->document();
    const QTextBlock last = document->findBlock(std::min(to, document->characterCount() - 1));
    QList<int> breaks;
    for (QTextBlock block = document->findBlock(from); block.isValid(); block = block.next()) {
        const QString text = block.text();
        int run = 0;
        for (int i = 0; i < text.size(); ++i) {
            run = text.at(i).isSpace() ? 0 : run + 1;
            if (run > LongWordChunk) {
                breaks.append(block.position() + i);
                run = 1;
            }
        }
        if (block == last)
            break;
    }
    for (auto at = breaks.crbegin(); at != breaks.crend(); ++at) {
        edit();
        editor.setPosition(*at);
        editor.insertBlock(continuationFormat());
    }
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
        keepRunsShort(textCursor().block(), textCursor().block(), InOpenEdit);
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

// --- TEdit ---

TEdit::TEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setMaxLength(32767);
}

// --- TButton ---

TButton::TButton(QWidget* parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { TApplication::Guard([this] { emit Click(this); }); });
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    click();
}

// --- TSpinEdit ---

TSpinEdit::TSpinEdit(QWidget* parent)
    : QSpinBox(parent)
{
    connect(this, &QSpinBox::valueChanged, this,
        [this](int value) { TApplication::Guard([this, value] { emit Changed(this, value); }); });
}

void TSpinEdit::Loaded()
{
    const int value = Value();
    TApplication::Guard([this, value] { emit Changed(this, value); });
}

QValidator::State TSpinEdit::validate(QString& input, int& position) const
{
    bool isNumber = false;
    const qlonglong number = input.trimmed().toLongLong(&isNumber);
    if (!isNumber)
        return QSpinBox::validate(input, position);
    // A number above the range shows as the upper bound at once; one below it
    // may still grow into the range, and is raised to the bound when left.
    if (number > maximum()) {
        input = QString::number(maximum());
        position = int(input.size());
        return QValidator::Acceptable;
    }
    return number < minimum() ? QValidator::Intermediate : QValidator::Acceptable;
}

void TSpinEdit::fixup(QString& input) const
{
    bool isNumber = false;
    const qlonglong number = input.trimmed().toLongLong(&isNumber);
    if (isNumber)
        input = QString::number(std::clamp<qlonglong>(number, minimum(), maximum()));
    else
        QSpinBox::fixup(input);
}

// --- TLabel, TPanel, TBevel ---

TLabel::TLabel(QWidget* parent)
    : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // A caption is its text, never markup.
    setTextFormat(Qt::PlainText);
}

void TLabel::Loaded() { resize(sizeHint().width(), height()); }

TPanel::TPanel(QWidget* parent)
    : QFrame(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setColor(m_color);
}

void TPanel::setColor(Graphics::TColor color)
{
    m_color = color;
    m_parentColor = false;
    Graphics::setBackground(this, color);
}

void TPanel::setParentColor(bool on)
{
    m_parentColor = on;
    if (on)
        setPalette(QPalette()); // inherit every role again
    else
        setColor(m_color);
}

TBevel::TBevel(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom, width() - 1, bottom);
}
