#pragma once

#include <QLoggingCategory>

// What a user running Parlino from a terminal needs to know. Warnings are on
// (a port it cannot listen on, a socket filter or a thread the system
// refuses); with QT_LOGGING_RULES="parlino.net.info=true" also why a send did
// not go through and each connection that a limit cut (the idle limit, a
// message's byte limit, the bytes read at once, the descriptor limit, the rows
// one message may hold of the transcript); with
// "parlino.net.debug=true" also failed lookups and errors that end a
// connection or a thread. The window stays silent about all of them.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
