// HostAddressOf on literals only (a leading digit is never looked up).
#include "sockets.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    // A NUL would end the C string that inet_addr reads below.
    text.replace('\0', '.');
    if (text.isEmpty() || !std::isdigit(uchar(text[0])))
        text.prepend('1');
    const QByteArray address = HostAddressOf(text);
    if (address.isEmpty())
        return 0;
    if (address != text || ::inet_addr(address.constData()) == INADDR_NONE)
        std::abort();
    return 0;
}
