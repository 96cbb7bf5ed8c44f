// The listener's framing and ReceiveLine over any chunking of the stream and
// any byte limit, against a plain model of the receiving loop: the same lines
// however the bytes come, the message over exactly when the model says, and
// never a byte kept past the limit.
#include "customipclient.h"
#include "framing.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdlib>

namespace {

QList<QByteArray> model(const QByteArray& stream)
{
    QList<QByteArray> lines;
    qsizetype position = 0;
    for (;;) {
        const qsizetype pair = stream.indexOf("\r\n", position);
        if (pair < 0) {
            if (position < stream.size())
                lines.append(stream.mid(position));
            return lines;
        }
        const QByteArray line = stream.mid(position, pair - position);
        if (line.isEmpty())
            return lines;
        lines.append(line);
        position = pair + 2;
    }
}

// Where the first empty line of the stream ends, or -1.
qsizetype endOfEmptyLine(const QByteArray& stream)
{
    if (stream.startsWith("\r\n"))
        return 2;
    const qsizetype found = stream.indexOf("\r\n\r\n");
    return found < 0 ? -1 : found + 4;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const int chunk = 1 + data[0] % 64;
    const qint64 limit = data[1] == 0 ? 0 : qint64(data[1]) * 8;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const QByteArray limited = limit > 0 ? stream.left(limit) : stream;

    // Pieces of varying size, as reads give them; some past what room allows.
    TFraming framing(limit);
    qsizetype at = 0;
    for (int i = 0; at < stream.size() && framing.state() == TFraming::State::Reading; ++i) {
        const qsizetype piece = std::min<qsizetype>(stream.size() - at, 1 + (chunk * (i + 1)) % 97);
        if (framing.room(piece) > piece || (limit > 0 && framing.size() + framing.room(piece) > limit))
            std::abort();
        framing.take(stream.constData() + at, piece);
        at += piece;
        if (limit > 0 && framing.size() > limit)
            std::abort();
    }

    const qsizetype end = endOfEmptyLine(limited);
    const TFraming::State expected = end >= 0 ? TFraming::State::Ended
        : limit > 0 && stream.size() >= limit ? TFraming::State::Cut
                                              : TFraming::State::Reading;
    if (framing.state() != expected
        || framing.room(64)
            != (expected == TFraming::State::Reading ? std::min<qint64>(64, limit > 0 ? limit - framing.size() : 64)
                                                     : 0))
        std::abort();
    // Over at the read that brought its end, not before, not after.
    if (end >= 0 && (framing.size() < end || framing.size() - end >= 97))
        std::abort();

    TCustomIpClient client(-1, "127.0.0.1", "1");
    client.setReceived(framing.release());
    QList<QByteArray> lines;
    for (QByteArray line = client.ReceiveLine(); !line.isEmpty(); line = client.ReceiveLine())
        lines.append(line);
    if (lines != model(limited) || (end < 0 && !client.ReceiveLine().isEmpty()))
        std::abort();
    return 0;
}
