#pragma once

#include <QByteArray>

#include <optional>

// The system's name services, one source for each system: the addresses and
// hostlookup parts hold the rules around them.
namespace Resolver {

// A service name of any protocol, such as "http"; nothing when the system
// knows none by that name.
std::optional<quint16> servicePort(const QByteArray& name);
// Whether inet_addr takes the text for an address.
bool isAddress(const QByteArray& text);
// The first IPv4 address of a name, dotted; empty text when there is none.
// It may wait for a name server for long.
QByteArray addressOf(const QByteArray& name);
// The official name of a dotted IPv4 address, or empty text.
QByteArray nameOf(const QByteArray& dottedAddress);

}
