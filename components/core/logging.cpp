/*
 * Defines the category; without logging rules, info and debug stay off.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcNet, "parlino.net", QtWarningMsg)
