// PortNumberOf against a plain model of the port rules, and against what
// getservbyname answered at start-up for a fixed set of service names.
#include "errors.h"
#include "sockets.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <arpa/inet.h>
#include <cstdlib>
#include <netdb.h>
#include <optional>

namespace {

// First names, aliases, and "x11", which would also read as hexadecimal.
const char* const fixedNames[] = { "http", "www", "ssh", "domain", "smtp", "mail", "x11", "x11-1", "ntp", "telnet",
    "ftp-data", "kerberos", "imap2", "https", "submission", "nfs" };

const QHash<QByteArray, quint16>& fixedServices()
{
    // Built on the first call and kept, so later inputs cost no database lookup.
    static const QHash<QByteArray, quint16> services = [] {
        QHash<QByteArray, quint16> table;
        for (const char* name : fixedNames) {
            const servent* entry = ::getservbyname(name, nullptr);
            if (!entry)
                std::abort(); // the services database (netbase) is missing
            // s_port holds the port in network byte order.
            table.insert(name, ntohs(quint16(entry->s_port)));
        }
        return table;
    }();
    return services;
}

// Every other name of the database: the model cannot say what they give.
const QSet<QByteArray>& otherServiceNames()
{
    static const QSet<QByteArray> names = [] {
        QSet<QByteArray> all;
        ::setservent(0);
        while (const servent* entry = ::getservent()) {
            // Copied into a QByteArray, since the next getservent call may overwrite the entry.
            all.insert(entry->s_name);
            for (char** alias = entry->s_aliases; *alias; ++alias)
                all.insert(*alias);
        }
        ::endservent();
        // Keeps the two sets apart: a fixed name has a known port and must not count as one with
        // an unknown answer.
        for (auto it = fixedServices().keyBegin(); it != fixedServices().keyEnd(); ++it)
            all.remove(*it);
        return all;
    }();
    return names;
}

// Gives the port that a number reads as, or nothing where PortNumberOf must throw. Only leading
// spaces are skipped; a space after the digits fails the digit check.
std::optional<quint16> model(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const QByteArray rest = text.mid(i);
    qint64 value = 0;
    bool ok = false;
    // The prefix comes after the sign, so "-$10" is minus 16. A prefix with no digits behind it is
    // no number.
    int prefix = rest.startsWith("0x") || rest.startsWith("0X")                  ? 2
        : (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X')) ? 1
                                                                                 : 0;
    const QByteArray digits = rest.mid(prefix);
    if (digits.isEmpty())
        return std::nullopt;
    for (char c : digits) {
        const bool digit = prefix ? std::isxdigit(uchar(c)) : std::isdigit(uchar(c));
        if (!digit)
            return std::nullopt;
    }
    if (prefix) {
        // Eight hexadecimal digits fill 32 bits. Leading zeros count here, so "0x000000001" is
        // refused.
        if (digits.size() > 8)
            return std::nullopt;
        value = qint64(digits.toULongLong(&ok, 16));
    } else {
        // Decimal is limited by its value, so leading zeros do not count.
        QByteArray significant = digits;
        while (significant.size() > 1 && significant.startsWith('0'))
            significant.remove(0, 1);
        // Bounds the length before the conversion, so the value fits a qint64 and the range check
        // below sees it exactly.
        if (significant.size() > 11)
            return std::nullopt;
        value = significant.toLongLong(&ok, 10);
        // The 32-bit signed range: the negative side reaches one further.
        if (negative ? value > 2147483648LL : value > 2147483647LL)
            return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    // Keeps the low 16 bits: 65536 becomes 0, and -1 becomes 65535.
    return quint16(quint64(negative ? -value : value) & 0xFFFF);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<quint16> port;
    try {
        // A throw leaves port empty, which is how the model says "not a number"; the handler
        // checks only the form of the message.
        port = PortNumberOf(text);
    } catch (const EConvertError& error) {
        if (!error.message().startsWith('\'') || !error.message().endsWith("' is not a valid integer value"))
            std::abort();
    }
    if (text.isEmpty()) {
        if (port != quint16(0))
            std::abort();
        return 0;
    }
    // Names come before numbers: "x11" must give the port of the service, not hexadecimal 11,
    // which is 17.
    const auto service = fixedServices().constFind(text);
    if (service != fixedServices().constEnd()) {
        if (port != *service)
            std::abort();
        return 0;
    }
    // Such a name may also read as a number, so neither answer can be held against the model.
    if (otherServiceNames().contains(text))
        return 0;
    if (port != model(text))
        std::abort();
    return 0;
}
