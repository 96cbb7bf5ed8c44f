#include "codepage.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace CodePage {
namespace {

// The system's own tables, best fits included: a character the page lacks
// becomes the page's best fit, as Windows makes it, else "?". Two of
// Windows' own choices would break the line on the wire, and are not taken:
// a surrogate pair becomes one "?", not two, and a best fit that is a
// control byte (874's cp437 glyphs: ◙ to LF, ♪ to CR, § to 0x15) is a "?".
QByteArray encode(const QString& text, UINT codePage)
{
    if (text.isEmpty() || text.size() > std::numeric_limits<int>::max())
        return {};
    QString single = text;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); })) {
        QChar* out = single.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
            *out++ = pair ? QLatin1Char('?') : text.at(i);
            i += pair;
        }
        single.truncate(out - single.constData());
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(single.utf16());
    const int size = int(single.size());
    const int length = ::WideCharToMultiByte(codePage, 0, wide, size, nullptr, 0, nullptr, nullptr);
    QByteArray result(length, Qt::Uninitialized);
    ::WideCharToMultiByte(codePage, 0, wide, size, result.data(), length, nullptr, nullptr);
    // A single-byte page gives one byte for each character, so each byte's
    // character is known; a page of two-byte characters is left as it is.
    if (length == size) {
        for (int i = 0; i < length; ++i) {
            const uchar byte = uchar(result.at(i));
            if ((byte < 0x20 || byte == 0x7f) && single.at(i).unicode() != byte)
                result[i] = '?';
        }
    }
    return result;
}

QString decode(const QByteArray& text, UINT codePage)
{
    if (text.isEmpty())
        return {};
    const int length = ::MultiByteToWideChar(codePage, 0, text.constData(), int(text.size()), nullptr, 0);
    QString result(length, Qt::Uninitialized);
    ::MultiByteToWideChar(
        codePage, 0, text.constData(), int(text.size()), reinterpret_cast<wchar_t*>(result.data()), length);
    // A NUL would end the text wherever it is shown.
    result.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    return result;
}

}

// The calling thread's page (CP_THREAD_ACP): that of its locale's language.
int ansiCodePage()
{
    DWORD page = 0;
    if (::GetLocaleInfoW(::GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
            reinterpret_cast<LPWSTR>(&page), sizeof page / sizeof(wchar_t))
        == 0)
        return int(::GetACP());
    return int(page);
}

QByteArray toAnsi(const QString& text, int codePage) { return encode(text, UINT(codePage)); }
QByteArray toAnsi(const QString& text) { return encode(text, CP_THREAD_ACP); }
QString fromAnsi(const QByteArray& text, int codePage) { return decode(text, UINT(codePage)); }
QString fromAnsi(const QByteArray& text) { return decode(text, CP_THREAD_ACP); }

}
