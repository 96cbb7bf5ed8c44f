#include "memocopy.h"

#include "softbreaks.h"

#include <QElapsedTimer>
#include <QTextDocument>

namespace {

constexpr qint64 SliceMs = 8;
// Blocks between two looks at the clock.
constexpr int BlocksPerLook = 256;

const QString PlainText = QStringLiteral("text/plain");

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
