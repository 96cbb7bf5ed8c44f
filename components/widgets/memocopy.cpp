#include "memocopy.h"

#include "memo.h"
#include "softbreaks.h"

#include <QElapsedTimer>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr qint64 SliceMs = 8;
// Blocks between two looks at the clock.
constexpr int BlocksPerLook = 256;

const QString PlainText = QStringLiteral("text/plain");
// A copy of fewer characters is taken at once, in a few milliseconds.
constexpr int CopyInSlicesAbove = 1 << 20;

}

TMemoCopy::TMemoCopy(const QTextDocument* document, int from, int to)
    : m_document(document)
    , m_from(from)
    , m_to(to)
    , m_block(document->findBlock(from))
    , m_position(m_block.position())
{
    m_text.reserve(to - from);
    m_slicer.setSingleShot(true);
    connect(&m_slicer, &QTimer::timeout, this, [this] { gather(SliceMs); });
    m_slicer.start(0);
}

void TMemoCopy::finish() { gather(-1); }

// The same text as TSoftBreaks::textBetween, a run of blocks at a time.
void TMemoCopy::gather(qint64 budgetMs)
{
    if (m_whole)
        return;
    QElapsedTimer clock;
    clock.start();
    int looked = 0;
    while (m_document && m_block.isValid() && m_position <= m_to) {
        if (budgetMs >= 0 && ++looked % BlocksPerLook == 0 && clock.elapsed() >= budgetMs) {
            m_slicer.start(0);
            return;
        }
        const int length = m_block.length();
        if (m_position > m_from) {
            const QChar before = TSoftBreaks::breakBefore(m_block, m_breaks);
            if (!before.isNull())
                m_text += before;
        }
        const int start = std::max(m_from - m_position, 0);
        const int end = std::min(m_to - m_position, length - 1);
        m_text += QStringView(m_block.text()).mid(start, end - start);
        m_position += length;
        m_block = m_block.next();
    }
    m_slicer.stop();
    m_whole = true;
    m_breaks.clear();
    m_block = QTextBlock();
    setText(m_text);
    m_text = QString();
}

QStringList TMemoCopy::formats() const { return { PlainText }; }

bool TMemoCopy::hasFormat(const QString& format) const { return format == PlainText; }

QVariant TMemoCopy::retrieveData(const QString& format, QMetaType type) const
{
    if (format != PlainText)
        return {};
    const_cast<TMemoCopy*>(this)->finish();
    return QMimeData::retrieveData(format, type);
}

// Only plain text leaves a memo. Its text has no formatting of its own, and
// the rich formats of a copy would carry the marks and blocks of its layout.
// A large copy of the read-only transcript is gathered in slices (TMemoCopy).
QMimeData* TMemo::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const int from = cursor.selectionStart();
    int to = cursor.selectionEnd();
    const int hidden = m_lines.HiddenFrom();
    if (hidden >= 0)
        to = std::min(to, hidden - 1);
    if (isReadOnly() && to - from > CopyInSlicesAbove) {
        auto* copy = new TMemoCopy(document(), from, to);
        m_copies.emplace_back(copy);
        return copy;
    }
    auto* data = new QMimeData;
    data->setText(TextBetween(from, to));
    return data;
}

// The memo keeps its copies that are still being gathered in mind.
bool TMemo::copying()
{
    m_copies.erase(std::remove_if(m_copies.begin(), m_copies.end(),
                       [](const QPointer<TMemoCopy>& copy) { return !copy || copy->whole(); }),
        m_copies.end());
    return !m_copies.empty();
}

void TMemo::finishCopies()
{
    for (const QPointer<TMemoCopy>& copy : m_copies) {
        if (copy)
            copy->finish();
    }
    m_copies.clear();
}
