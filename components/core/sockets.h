#pragma once

// Blocking IPv4 TCP over POSIX sockets or Winsock 2. Socket failures are results (false,
// -1, empty text), never exceptions; the one error that leaves these calls is
// EConvertError for a port text that is no number.

#include "addresses.h"
#include "customipclient.h"
#include "tcpclient.h"
#include "tcpserver.h"

namespace Sockets {
// Called once before any socket is used and before any window: a peer that
// goes away must not kill the process with SIGPIPE, and Windows has its
// socket library started. False when the system has no sockets to give.
bool startup();
}
