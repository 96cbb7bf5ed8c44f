#include "codepage.h"

#include <windows.h>

#include <limits>

namespace CodePage {
namespace {

// The system's own tables, best fits included: a character the page lacks
// becomes the page's best fit, as Windows makes it, else "?".
QByteArray encode(const QString& text, UINT codePage)
{
    if (text.isEmpty() || text.size() > std::numeric_limits<int>::max())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = ::WideCharToMultiByte(codePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray result(length, Qt::Uninitialized);
    ::WideCharToMultiByte(codePage, 0, wide, int(text.size()), result.data(), length, nullptr, nullptr);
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
