#include "framing.h"

#include <algorithm>

qint64 TFraming::room(qint64 most) const
{
    if (m_state != State::Reading)
        return 0;
    return m_byteLimit > 0 ? std::min(most, m_byteLimit - m_bytes.size()) : most;
}

TFraming::State TFraming::take(const char* data, qsizetype size)
{
    const qsizetype kept = qsizetype(std::min<qint64>(size, room(size)));
    if (kept <= 0)
        return m_state;
    // A pair that ended the last read may be the first half of the empty line.
    const qsizetype searchFrom = std::max<qsizetype>(0, m_bytes.size() - 3);
    m_bytes.append(data, kept);
    // The first empty line: a pair at the start, or two in a row. Pairs never
    // overlap, so two in a row are always a line's end and an empty line.
    if (m_bytes.startsWith("\r\n") || m_bytes.indexOf("\r\n\r\n", searchFrom) >= 0)
        m_state = State::Ended;
    else if (m_byteLimit > 0 && m_bytes.size() >= m_byteLimit)
        m_state = State::Cut;
    return m_state;
}

QByteArray TFraming::nextLine(const QByteArray& bytes, qsizetype& position, const QByteArray& separator)
{
    const QByteArray& pair = separator.isEmpty() ? QByteArray("\r\n") : separator;
    position = std::clamp<qsizetype>(position, 0, bytes.size());
    const qsizetype found = bytes.indexOf(pair, position);
    if (found < 0) {
        QByteArray rest = bytes.mid(position);
        position = bytes.size();
        return rest;
    }
    QByteArray line = bytes.mid(position, found - position);
    position = found + pair.size();
    return line;
}
