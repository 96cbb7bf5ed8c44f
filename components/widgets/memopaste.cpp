#include "memopaste.h"

#include "memo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextDocument>

namespace {

// The work of one turn of the event loop; the rest goes on at the next turn.
constexpr qint64 SliceMs = 8;
// Text inserted between looks at the clock.
constexpr qsizetype PieceChars = 4096;

// Where a piece that would end at `end` ends: never between a CR and its LF,
// which are one line break, nor inside a surrogate pair.
qsizetype pieceEnd(const QString& text, qsizetype end)
{
    if (end >= text.size())
        return text.size();
    const QChar before = text.at(end - 1);
    if ((before == QLatin1Char('\r') && text.at(end) == QLatin1Char('\n')) || before.isHighSurrogate())
        return end + 1;
    return end;
}

bool changesFocus(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
        && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

}

TMemoPaste::TMemoPaste(TMemo* memo, TSoftBreaks& breaks)
    : m_memo(memo)
    , m_breaks(breaks)
{
    m_slicer.setSingleShot(true);
    connect(&m_slicer, &QTimer::timeout, this, [this] {
        if (active() && slice(SliceMs))
            replayHeld();
    });
    m_lengthCheck.setSingleShot(true);
    connect(&m_lengthCheck, &QTimer::timeout, this, [this] { checkLength(); });
}

TMemoPaste::~TMemoPaste() { watch(false); }

void TMemoPaste::paste(const QString& text)
{
    if (active() || !m_held.empty()) {
        m_held.push_back({ nullptr, text });
        return;
    }
    begin(text);
    if (slice(SliceMs))
        replayHeld();
}

void TMemoPaste::begin(const QString& text)
{
    QTextDocument* document = m_memo->document();
    m_recorded = text.size() <= UndoLimit && !m_undoOff;
    if (!m_recorded && document->isUndoRedoEnabled()) {
        // Also forgets what came before: it could not be undone past this.
        document->setUndoRedoEnabled(false);
        m_undoOff = true;
    }
    m_cursor = m_memo->textCursor();
    m_text = text;
    m_done = 0;
    watch(true);
}

// Inserts for at most budgetMs (all, when negative); true once all is in.
bool TMemoPaste::slice(qint64 budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    QTextCursor& cursor = *m_cursor;
    // One step of undo for the whole paste: nothing else edits meanwhile.
    if (m_done > 0 && m_recorded)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    // Even an empty paste replaces the selection.
    do {
        const qsizetype end = pieceEnd(m_text, m_done + PieceChars);
        m_breaks.insert(cursor, m_text.mid(m_done, end - m_done));
        m_done = end;
    } while (m_done < m_text.size() && (budgetMs < 0 || clock.elapsed() < budgetMs));
    cursor.endEditBlock();
    const bool whole = m_done >= m_text.size();
    m_memo->setTextCursor(cursor);
    m_memo->ensureCursorVisible();
    if (!whole) {
        m_slicer.start(0);
        return false;
    }
    m_slicer.stop();
    m_cursor.reset();
    m_text = QString();
    m_done = 0;
    watch(false);
    return true;
}

void TMemoPaste::finish()
{
    while (active()) {
        if (slice(-1))
            replayHeld();
    }
}

void TMemoPaste::drop()
{
    m_slicer.stop();
    m_cursor.reset();
    m_text = QString();
    m_done = 0;
    m_held.clear();
    m_undoOff = false;
    watch(false);
}

// In the order they came, until one of them is a paste that takes slices.
void TMemoPaste::replayHeld()
{
    while (!active() && !m_held.empty()) {
        Held held = std::move(m_held.front());
        m_held.erase(m_held.begin());
        if (held.event) {
            QCoreApplication::sendEvent(m_memo, held.event.get());
        } else {
            begin(held.text);
            if (slice(SliceMs))
                continue;
        }
    }
}

void TMemoPaste::noteChange()
{
    if (m_undoOff && !m_lengthCheck.isActive())
        m_lengthCheck.start(0);
}

// Not within the change itself: the document takes the history back on only
// once the edit is over.
void TMemoPaste::checkLength()
{
    QTextDocument* document = m_memo->document();
    if (!m_undoOff || active() || document->characterCount() - 1 > UndoLimit)
        return;
    m_undoOff = false;
    // The document keeps a buffer of all the text it ever held until it is
    // emptied: an emptied memo takes a fresh one, and the old goes in slices.
    if (document->isEmpty())
        m_memo->Lines()->Clear();
    m_memo->document()->setUndoRedoEnabled(true);
}

void TMemoPaste::watch(bool on)
{
    QObject* viewport = m_memo->viewport();
    if (on) {
        m_memo->installEventFilter(this);
        viewport->installEventFilter(this);
    } else {
        m_memo->removeEventFilter(this);
        viewport->removeEventFilter(this);
    }
}

bool TMemoPaste::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched != m_memo || changesFocus(static_cast<QKeyEvent*>(event)))
            return false;
        [[fallthrough]];
    case QEvent::InputMethod:
        m_held.push_back({ std::unique_ptr<QEvent>(event->clone()), {} });
        return true;
    // Where a click or a drop would land moves as the text goes in.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}
