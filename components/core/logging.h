#pragma once

#include <QLoggingCategory>

// What a user running Parlino from a terminal needs to know: warnings are on;
// the debug lines (cut connections, failed lookups, errors that end a
// connection or a thread) only with QT_LOGGING_RULES="parlino.net.debug=true".
// The window stays silent about both.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
