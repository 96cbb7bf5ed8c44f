#include "customipclient.h"

#include "logging.h"
#include "socketio.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

using SocketIo::closeDescriptor;
using SocketIo::waitFor;

namespace {
constexpr int ReadChunkBytes = 64 * 1024;
}

TCustomIpClient::TCustomIpClient(int descriptor, QByteArray remoteHost, QByteArray remotePort)
    : m_descriptor(descriptor)
    , m_remoteHost(std::move(remoteHost))
    , m_remotePort(std::move(remotePort))
    , m_readChunkBytes(ReadChunkBytes)
{
}

TCustomIpClient::~TCustomIpClient() { closeDescriptor(m_descriptor); }

void TCustomIpClient::setReceived(QByteArray bytes)
{
    m_buffer = std::move(bytes);
    m_position = 0;
    m_ended = true;
}

bool TCustomIpClient::fill()
{
    if (m_descriptor < 0)
        return false;
    qint64 room = m_readChunkBytes;
    if (m_byteLimit > 0) {
        room = std::min(room, m_byteLimit - m_bytesRead);
        if (room <= 0) {
            qCDebug(lcNet) << "cut" << m_remoteHost << "after" << m_bytesRead << "bytes";
            return false;
        }
    }
    for (;;) {
        if (m_idleTimeoutMs > 0 && !waitFor(m_descriptor, POLLIN, m_idleTimeoutMs)) {
            qCDebug(lcNet) << "cut" << m_remoteHost << "after" << m_idleTimeoutMs << "ms without a byte";
            return false;
        }
        const qsizetype oldSize = m_buffer.size();
        m_buffer.resize(oldSize + room);
        ssize_t received = ::recv(m_descriptor, m_buffer.data() + oldSize, size_t(room), 0);
        m_buffer.resize(oldSize + std::max<ssize_t>(received, 0));
        if (received > 0) {
            m_bytesRead += received;
            return true;
        }
        if (received == 0 || errno != EINTR)
            return false;
    }
}

QByteArray TCustomIpClient::ReceiveLine(const QByteArray& separator)
{
    const QByteArray& pair = separator.isEmpty() ? QByteArray("\r\n") : separator;
    qsizetype searchFrom = m_position;
    for (;;) {
        qsizetype found = m_buffer.indexOf(pair, searchFrom);
        if (found >= 0) {
            QByteArray line = m_buffer.mid(m_position, found - m_position);
            m_position = found + pair.size();
            if (m_position == m_buffer.size()) {
                m_buffer.clear();
                m_position = 0;
            }
            return line;
        }
        // The pair may straddle two reads: look again from its possible start.
        searchFrom = std::max(m_position, m_buffer.size() - pair.size() + 1);
        if (m_ended || !fill()) {
            m_ended = true;
            QByteArray rest = m_buffer.mid(m_position);
            m_buffer.clear();
            m_position = 0;
            return rest;
        }
        if (m_position > ReadChunkBytes && m_position > m_buffer.size() / 2) {
            m_buffer.remove(0, m_position);
            searchFrom -= m_position;
            m_position = 0;
        }
    }
}
