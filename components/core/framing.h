#pragma once

#include <QByteArray>

// One message as its bytes come off the wire, in pieces of any size: lines end
// at CR LF, the message at its first empty line or where the connection ends,
// and it is cut at a byte limit. No system calls: the reader hands it what it
// read and asks whether the message is over; the handler takes the lines.
class TFraming {
public:
    enum class State {
        Reading,
        // An empty line has come.
        Ended,
        // The byte limit is reached without one.
        Cut,
    };

    // 0: no limit.
    explicit TFraming(qint64 byteLimit = 0)
        : m_byteLimit(byteLimit)
    {
    }

    // How much the next read may take, at most most: nothing once the message
    // is over, never past the byte limit.
    qint64 room(qint64 most) const;
    // Keeps what was read, up to the byte limit. Bytes that came after the
    // ending empty line in the same read are kept; the handler stops at it.
    State take(const char* data, qsizetype size);
    State state() const { return m_state; }
    qsizetype size() const { return m_bytes.size(); }
    QByteArray release() { return std::move(m_bytes); }

    // The line that starts at position in a message's bytes, without its
    // separator; position moves past it. Past the last separator the rest,
    // which may be empty, and from then on empty text: an empty line, the end
    // of the bytes and a cut all end the message alike.
    static QByteArray nextLine(const QByteArray& bytes, qsizetype& position, const QByteArray& separator = "\r\n");

private:
    QByteArray m_bytes;
    qint64 m_byteLimit;
    State m_state = State::Reading;
};
