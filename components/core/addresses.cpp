/*
 * Turns port and host text into numbers and addresses. A port is tried as a service name first,
 * then by integerOf, which either consumes the whole text or throws. Host questions are handed to
 * THostLookup and THostNameCache, while reverseLookupOf goes straight to the resolver.
 */
#include "addresses.h"

#include "codepage.h"
#include "errors.h"
#include "hostlookup.h"
#include "hostnames.h"
#include "resolver.h"

#include <limits>

namespace {

[[noreturn]] void throwNotAnInteger(const QByteArray& text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(CodePage::fromAnsi(text)));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

qint32 integerOf(const QByteArray& text)
{
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end && *p == ' ')
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p < end
        && (*p == '$' || *p == 'x' || *p == 'X' || (*p == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')))) {
        p += *p == '0' ? 2 : 1;
        quint32 value = 0;
        int digits = 0;
        for (; p < end && hexDigit(*p) >= 0; ++p, ++digits)
            value = value << 4 | quint32(hexDigit(*p));
        // Counts digits, not size: "0x000000001" fails with nine, though its value is 1.
        if (digits == 0 || digits > 8 || p != end)
            throwNotAnInteger(text);
        // Negation wraps in unsigned arithmetic, so "-$1" gives 0xFFFFFFFF, which is -1.
        return qint32(negative ? 0u - value : value);
    }
    qint64 value = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
        value = value * 10 + (*p - '0');
        // Checked at each digit, so a long text cannot overflow the 64-bit value. 2147483648
        // itself passes here because it is valid after a minus; without one, the check after the
        // sign is applied rejects it.
        if (value > qint64(1) << 31)
            throwNotAnInteger(text);
    }
    if (digits == 0 || p != end)
        throwNotAnInteger(text);
    value = negative ? -value : value;
    if (value > std::numeric_limits<qint32>::max())
        throwNotAnInteger(text);
    return qint32(value);
}

}

quint16 PortNumberOf(const QByteArray& portText)
{
    if (portText.isEmpty())
        return 0;
    // A text holding a NUL skips the service lookup and then fails as an integer.
    if (!portText.contains('\0')) {
        if (const std::optional<quint16> port = Resolver::servicePort(portText))
            return *port;
    }
    // Out-of-range numbers wrap: "65616" gives 80 and "-1" gives 65535.
    return quint16(quint32(integerOf(portText)) & 0xFFFF);
}

QByteArray HostAddressOf(const QByteArray& hostText) { return THostLookup::of(hostText).address; }

QByteArray HostNameOf(const QByteArray& dottedAddress) { return THostNameCache::program().nameOf(dottedAddress); }

QByteArray reverseLookupOf(const QByteArray& dottedAddress)
{
    if (dottedAddress.contains('\0'))
        return {};
    return Resolver::nameOf(dottedAddress);
}
