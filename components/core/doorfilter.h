#pragma once

#include <QByteArray>
#include <QList>

// A filter on the listening socket that the kernel runs on every packet for
// the listener before its handshake; a connection already accepted by the
// kernel keeps the filter it had. Some systems refuse it to unprivileged
// programs: then each call is false, and the first says so once, as a warning.
namespace DoorFilter {
// Drops the SYNs from these IPv4 addresses (dotted), at most MostHeldBack:
// their new connections try again on TCP's own timers. False too when none
// of them is an IPv4 address.
constexpr int MostHeldBack = 1024;
bool holdBack(int listenDescriptor, const QList<QByteArray>& addresses);
// Takes the filter off: every packet comes in again.
bool open(int listenDescriptor);
// Drops every packet for the listener, a handshake's last ACK too. Data sent
// on a handshake the kernel had not completed is never acknowledged, so its
// sender cannot take it as delivered.
bool shut(int listenDescriptor);
}
