#include "layoutpruner.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// The one way to let a block's layout go before the block does.
#include <private/qtextdocument_p.h>

#include <algorithm>
#include <climits>

namespace {

constexpr int WaitMs = 500;
constexpr qint64 SliceMs = 4;
// Screenfuls kept laid out on either side of the view, so that scrolling by a
// page lays out nothing; the view's own walks reach this far past its end.
constexpr int KeptScreens = 2;
constexpr size_t MostRanges = 64;
constexpr qint64 AllEveryMs = 30000;

// The view's top line is its scroll bar's value.
int firstShown(const QPlainTextEdit* view)
{
    return std::max(0, view->document()->findBlockByLineNumber(view->verticalScrollBar()->value()).blockNumber());
}

int screen(const QPlainTextEdit* view) { return std::max(1, view->verticalScrollBar()->pageStep()); }

const QTextBlockData* dataOf(const QTextBlock& block)
{
    return QTextDocumentPrivate::get(block)->blockMap().fragment(block.fragmentIndex());
}

}

bool TLayoutPruner::hasLayout(const QTextBlock& block) { return block.isValid() && dataOf(block)->layout; }

void TLayoutPruner::dropLayout(const QTextBlock& block)
{
    if (!block.isValid())
        return;
    const QTextBlockData* data = dataOf(block);
    delete data->layout;
    data->layout = nullptr;
}

TLayoutPruner::TLayoutPruner(QPlainTextEdit* view)
    : QObject(view)
    , m_view(view)
{
    m_wait.setSingleShot(true);
    m_slicer.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, [this] { sweepSlice(); });
    connect(&m_slicer, &QTimer::timeout, this, [this] { sweepSlice(); });
    connect(view, &QPlainTextEdit::updateRequest, this, [this] { noteView(); });
    connect(view, &QPlainTextEdit::blockCountChanged, this, [this](int blocks) { noteBlockCount(blocks); });
    view->viewport()->installEventFilter(this);
}

// A new width lays every block out anew, and gives each a layout.
bool TLayoutPruner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) {
        m_ranges.assign(1, { 0, INT_MAX });
        wake();
    }
    return false;
}

// Rows removed from the top move every block up; rows added at the end may
// be laid out as they go in.
void TLayoutPruner::noteBlockCount(int blocks)
{
    if (blocks < m_blocks) {
        const int removed = m_blocks - blocks;
        for (Range& range : m_ranges)
            range = { std::max(0, range.from - removed), std::max(0, range.to - removed) };
        m_kept = { std::max(0, m_kept.from - removed), std::max(-1, m_kept.to - removed) };
    } else {
        add({ m_blocks - 1, INT_MAX });
    }
    m_blocks = blocks;
    noteView();
}

// What the view shows now, and the last screenful, which the fit of its
// scroll bar lays out.
void TLayoutPruner::noteView()
{
    const int first = firstShown(m_view);
    const int rows = screen(m_view);
    add({ first, first + rows });
    add({ std::max(0, m_blocks - 1 - rows), INT_MAX });
    wake();
}

// Ranges that meet are one: a view at its end adds the same two at every change.
void TLayoutPruner::add(Range range)
{
    for (Range& known : m_ranges) {
        if (known.from <= range.to + 1 && range.from <= known.to + 1) {
            known = { std::min(known.from, range.from), std::max(known.to, range.to) };
            return;
        }
    }
    if (m_ranges.size() < MostRanges) {
        m_ranges.push_back(range);
        return;
    }
    for (const Range& known : m_ranges)
        range = { std::min(known.from, range.from), std::max(known.to, range.to) };
    m_ranges.assign(1, range);
}

void TLayoutPruner::wake()
{
    if (!m_wait.isActive() && !m_slicer.isActive())
        m_wait.start(WaitMs);
}

void TLayoutPruner::sweepSlice()
{
    QTextDocument* document = m_view->document();
    m_blocks = document->blockCount();
    const int first = firstShown(m_view);
    const int rows = screen(m_view);
    const Range keep { std::max(0, first - KeptScreens * rows), first + (KeptScreens + 1) * rows };
    // What was kept last time may have left the view, which tells of it by
    // no signal.
    if (m_kept.to >= m_kept.from)
        add(m_kept);
    QScrollBar* bar = m_view->verticalScrollBar();
    if (bar->value() >= bar->maximum() - rows)
        add({ keep.from, INT_MAX });
    // Rows leave the transcript from its middle too, which moves the ranges
    // after them only: now and then, while the view changes, a sweep of all.
    if (!m_sinceAll.isValid() || m_sinceAll.elapsed() >= AllEveryMs) {
        add({ 0, INT_MAX });
        m_sinceAll.start();
    }
    m_kept = keep;
    QElapsedTimer clock;
    clock.start();
    while (!m_ranges.empty()) {
        Range& range = m_ranges.back();
        const int to = std::min(range.to, m_blocks - 1);
        QTextBlock block = document->findBlockByNumber(range.from);
        int number = range.from;
        for (; block.isValid() && number <= to; block = block.next(), ++number) {
            // A hidden row keeps its layout: the row a message is going into
            // is laid out again at each change.
            if ((number < keep.from || number > keep.to) && block.isVisible())
                dropLayout(block);
            if ((number & 255) == 0 && clock.elapsed() >= SliceMs)
                break;
        }
        if (block.isValid() && number <= to) {
            range.from = number + 1;
            m_slicer.start(0);
            return;
        }
        m_ranges.pop_back();
    }
}
