#pragma once

#include <QByteArray>
#include <QString>

// Wide text <-> 8-bit text in the single-byte Windows ANSI code page of the
// locale's language. Both directions use the same page, so a peer on the same
// page reads back what was typed.
namespace CodePage {

// The page for a locale name such as "ru_RU.UTF-8"; the C and POSIX locales
// take 1251, the program's own language.
int ansiCodePageFor(const QByteArray& localeName);

// The page in use: on Linux the process's, read once from LC_ALL, LC_CTYPE or
// LANG; on Windows the calling thread's (CP_THREAD_ACP).
int ansiCodePage();

// A character the page lacks becomes one byte: the page's own best fit, as
// Windows makes it (the system's tables there, bestfit.h elsewhere), else
// "?". The same under every locale.
QByteArray toAnsi(const QString& text);
QByteArray toAnsi(const QString& text, int codePage);

// A NUL byte becomes U+FFFD; bytes the page leaves undefined keep their value.
QString fromAnsi(const QByteArray& text);
QString fromAnsi(const QByteArray& text, int codePage);

}
