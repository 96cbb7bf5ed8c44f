#pragma once

#include <QByteArray>

// Port text -> port: empty is 0, then a service name of any protocol, then a
// signed 32-bit integer (decimal, or hex after $, x, X, 0x, 0X); the low 16 bits.
// EConvertError when the text is neither.
quint16 PortNumberOf(const QByteArray& portText);

// Host text -> dotted IPv4 text: empty is "0.0.0.0"; a text starting with a
// digit must be an address inet_addr accepts; anything else is looked up.
// Empty text when there is no address.
QByteArray HostAddressOf(const QByteArray& hostText);

// Dotted IPv4 text -> the official name of its reverse lookup, or empty text;
// remembered, and waited for at most about a second (THostNameCache). The
// listener asks for it as it accepts, so that it is looked up while the
// message is read.
QByteArray HostNameOf(const QByteArray& dottedAddress);

// The system's own reverse lookup, which may wait for a name server for long.
QByteArray reverseLookupOf(const QByteArray& dottedAddress);
