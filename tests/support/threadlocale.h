#pragma once

// The locales a test runs the calling thread under, one source for each
// system: the C library's (uselocale) on Linux, the thread's own
// (SetThreadLocale) on Windows. The names are Linux's: "C", "C.UTF-8" and
// "ru_RU.UTF-8".

#include <QByteArray>
#include <QString>

#include <memory>

namespace TestSupport {

class ThreadLocales {
public:
    // Makes ready what the names need: on Linux ru_RU.UTF-8 is built into a
    // folder of the test's own where it is not installed.
    ThreadLocales();
    ~ThreadLocales();
    ThreadLocales(const ThreadLocales&) = delete;
    ThreadLocales& operator=(const ThreadLocales&) = delete;

    // Whether C and C.UTF-8 are there, which every system has.
    bool ready() const;
    // Why the locale cannot be used here; empty when it can.
    QString missing(const QByteArray& name) const;
    // The calling thread takes the locale, until restore().
    void use(const QByteArray& name);
    void restore();

private:
    struct Locales;
    std::unique_ptr<Locales> m_locales;
};

}
