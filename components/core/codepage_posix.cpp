#include "codepage.h"

#include "bestfit.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <map>
#include <memory>

namespace CodePage {
namespace {

QByteArray iconvName(int codePage)
{
    return codePage == 874 ? QByteArray("CP874") : "WINDOWS-" + QByteArray::number(codePage);
}

// One page's tables: decoding is a plain lookup, encoding a hash that holds the
// page's own characters and then its best fits (bestfit.h). iconv only reads
// the page's bytes, which no locale changes; its transliteration followed the
// locale (under C no u for ü), so the best fits are a table of our own.
class Page {
public:
    explicit Page(int codePage)
        : m_codePage(codePage)
    {
        iconv_t cd = iconv_open("UTF-16LE", iconvName(codePage).constData());
        for (int byte = 0; byte < 256; ++byte) {
            char in = char(byte);
            char16_t out[4] = {};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 1, outLeft = sizeof out;
            // Some pages hold a letter back to compose it with a following
            // mark: the flush hands it out.
            bool ok = cd != iconv_t(-1) && iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1)
                && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != size_t(-1) && outLeft == sizeof out - 2;
            // Undefined bytes keep their value, as the Windows tables map them.
            m_decode[byte] = ok ? QChar(out[0]) : QChar(ushort(byte));
            if (cd != iconv_t(-1))
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        if (cd != iconv_t(-1))
            iconv_close(cd);
        m_decode[0] = QChar(QChar::ReplacementCharacter);
        for (int byte = 255; byte >= 1; --byte)
            m_encode.insert(m_decode[byte].unicode(), char(byte));
        m_encode.insert(0, '\0');
        addBestFits();
    }

    QString decode(const QByteArray& text) const
    {
        QString result(text.size(), Qt::Uninitialized);
        QChar* out = result.data();
        for (char byte : text)
            *out++ = m_decode[uchar(byte)];
        return result;
    }

    QByteArray encode(const QString& text) const
    {
        QByteArray result;
        result.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.unicode() < 0x80) {
                result.append(char(c.unicode()));
                continue;
            }
            auto found = m_encode.constFind(c.unicode());
            if (found != m_encode.constEnd()) {
                result.append(*found);
                continue;
            }
            // A character beyond the table, a surrogate pair included, is one "?".
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            result.append('?');
        }
        return result;
    }

private:
    // A best fit never stands in for one of the page's own characters: its
    // own byte was inserted first.
    void addBestFits()
    {
        for (char16_t c = 0xff01; c <= 0xff5e; ++c) {
            if (!m_encode.contains(c))
                m_encode.insert(c, char(c - 0xfee0));
        }
        for (const BestFit::PageFits& fits : BestFit::Pages) {
            if (fits.codePage != m_codePage)
                continue;
            for (std::size_t s = 0; s < fits.count; ++s) {
                const BestFit::Segment& segment = fits.segments[s];
                for (int i = 0; segment.bytes[i]; ++i) {
                    const ushort c = ushort(segment.first + i);
                    if (segment.bytes[i] != '?' && !m_encode.contains(c))
                        m_encode.insert(c, segment.bytes[i]);
                }
            }
        }
    }

    int m_codePage;
    std::array<QChar, 256> m_decode;
    QHash<ushort, char> m_encode;
};

const Page& page(int codePage)
{
    static QMutex mutex;
    static std::map<int, std::unique_ptr<Page>> pages;
    QMutexLocker lock(&mutex);
    auto& slot = pages[codePage];
    if (!slot)
        slot = std::make_unique<Page>(codePage);
    return *slot;
}

}

// Linux has no thread code page: the process's locale names the language.
int ansiCodePage()
{
    static const int codePage = [] {
        for (const char* variable : { "LC_ALL", "LC_CTYPE", "LANG" }) {
            const char* value = std::getenv(variable);
            if (value && *value)
                return ansiCodePageFor(value);
        }
        return ansiCodePageFor(QByteArray());
    }();
    return codePage;
}

QByteArray toAnsi(const QString& text, int codePage) { return page(codePage).encode(text); }
// The process's own page, found once: every line of every message passes here.
static const Page& processPage()
{
    static const Page& own = page(ansiCodePage());
    return own;
}

QByteArray toAnsi(const QString& text) { return processPage().encode(text); }
QString fromAnsi(const QByteArray& text, int codePage) { return page(codePage).decode(text); }
QString fromAnsi(const QByteArray& text) { return processPage().decode(text); }

}
