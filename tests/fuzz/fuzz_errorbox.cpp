// The error box's text: "." added exactly when the last character's 8-bit
// code is above that of ".".
#include "application.h"
#include "codepage.h"

#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString shown = TApplication::ErrorBoxText(message);
    const QByteArray ansi = CodePage::toAnsi(message);
    const bool period = !ansi.isEmpty() && uchar(ansi.back()) > uchar('.');
    if (shown != (period ? message + QLatin1Char('.') : message))
        std::abort();
    return 0;
}
