/*
 * Hands out the received message line by line and closes the connection's descriptor when
 * destroyed.
 */
#include "customipclient.h"

#include "framing.h"
#include "socketio.h"

TCustomIpClient::TCustomIpClient(int descriptor, QByteArray remoteHost, QByteArray remotePort)
    : m_descriptor(descriptor)
    , m_remoteHost(std::move(remoteHost))
    , m_remotePort(std::move(remotePort))
{
}

TCustomIpClient::~TCustomIpClient() { SocketIo::closeDescriptor(m_descriptor); }

// Starts over at the first byte, whatever was left of the message before.
void TCustomIpClient::setReceived(QByteArray bytes)
{
    m_received = std::move(bytes);
    m_position = 0;
}

QByteArray TCustomIpClient::ReceiveLine(const QByteArray& separator)
{
    return TFraming::nextLine(m_received, m_position, separator);
}
