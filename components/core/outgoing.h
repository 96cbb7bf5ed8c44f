#pragma once

#include <QtGlobal>

// What the system tells of a connection's outgoing bytes: how many still wait
// for the peer's acknowledgement. The one place that asks it, so that another
// system's twin can sit beside it.
namespace Outgoing {

// The bytes the kernel still holds for the peer, sent or not, but not yet
// acknowledged; -1 where the platform cannot tell.
int queuedBytes(int descriptor);

struct Acknowledgements {
    qint64 bytes = -1; // all the peer has acknowledged, -1 where unknown
    bool closed = false; // reset, or both sides shut: nothing more will come
};
Acknowledgements acknowledgementsOf(int descriptor);

}
