// The code-page conversion: 8-bit text comes back byte for byte, and every
// wide character (a surrogate pair is one) becomes exactly one byte.
#include "codepage.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int pages[] = { 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258 };
    if (size < 1)
        return 0;
    const int page = pages[data[0] % 10];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    bytes.replace('\0', '\x01'); // a NUL comes back as U+FFFD, by design
    const QString wide = CodePage::fromAnsi(bytes, page);
    if (wide.size() != bytes.size() || CodePage::toAnsi(wide, page) != bytes)
        std::abort();

    const QString any = QString::fromUtf16(reinterpret_cast<const char16_t*>(data + 1), qsizetype((size - 1) / 2));
    const QByteArray ansi = CodePage::toAnsi(any, page);
    qsizetype codePoints = 0;
    for (qsizetype i = 0; i < any.size(); ++i, ++codePoints) {
        if (any[i].isHighSurrogate() && i + 1 < any.size() && any[i + 1].isLowSurrogate())
            ++i;
    }
    if (ansi.size() != codePoints)
        std::abort();
    return 0;
}
