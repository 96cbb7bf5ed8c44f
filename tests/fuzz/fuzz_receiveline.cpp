// ReceiveLine over any chunking of the stream and any byte limit, against a
// plain model of the receiving loop.
#include "sockets.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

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

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    const int chunk = 1 + data[0] % 64;
    const qint64 limit = data[1] == 0 ? 0 : qint64(data[1]) * 8;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    if (::write(pair[1], stream.constData(), size_t(stream.size())) != stream.size())
        std::abort();
    ::shutdown(pair[1], SHUT_WR);

    TCustomIpClient client(pair[0], "127.0.0.1", "1");
    client.setReadChunkBytes(chunk);
    client.setByteLimit(limit);
    QList<QByteArray> lines;
    for (QByteArray line = client.ReceiveLine(); !line.isEmpty(); line = client.ReceiveLine())
        lines.append(line);
    ::close(pair[1]);

    if (lines != model(limit > 0 ? stream.left(limit) : stream))
        std::abort();
    return 0;
}
