#include "threadlocale.h"

#include <windows.h>

namespace TestSupport {

// Windows has no C locale: the C locales stand for an English Windows, the
// Russian one for a Russian Windows.
struct ThreadLocales::Locales {
    LCID before = ::GetThreadLocale();
};

ThreadLocales::ThreadLocales()
    : m_locales(std::make_unique<Locales>())
{
}

ThreadLocales::~ThreadLocales() { restore(); }

bool ThreadLocales::ready() const { return true; }

QString ThreadLocales::missing(const QByteArray&) const { return QString(); }

void ThreadLocales::use(const QByteArray& name)
{
    ::SetThreadLocale(name.startsWith("ru_RU")
            ? MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT)
            : MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
}

void ThreadLocales::restore() { ::SetThreadLocale(m_locales->before); }

}
