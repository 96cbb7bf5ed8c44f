#include "doorfilter.h"

// Winsock has no filter that the system runs on a listening socket's packets
// before the handshake: every call is refused, without a warning, as on a
// system that does not let the program set one. The crowd's connections are
// still accepted and read by turns; only the holding back at the door is not
// there (README, Parlino for Windows).
namespace DoorFilter {
bool holdBack(int, const QList<QByteArray>&) { return false; }
bool open(int) { return false; }
bool shut(int) { return false; }
}
