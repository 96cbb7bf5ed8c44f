/*
 * Creates the locale objects once, in the constructor, and then switches the calling thread
 * between them with uselocale, which leaves other threads alone. A Russian locale that can be
 * neither loaded nor built is kept as a reason for missing(), not thrown. A test therefore asks
 * ready() and missing() before use(), and ends with restore().
 */
#include "threadlocale.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <clocale>
#include <locale.h>

namespace TestSupport {

struct ThreadLocales::Locales {
    locale_t c = locale_t(0);
    locale_t cUtf8 = locale_t(0);
    locale_t russian = locale_t(0);
    QString noRussian;
    std::unique_ptr<QTemporaryDir> folder;

    locale_t named(const QByteArray& name) const
    {
        if (name == "C")
            return c;
        if (name == "C.UTF-8")
            return cUtf8;
        // Every name but the two above gets the Russian locale.
        return russian;
    }
};

ThreadLocales::ThreadLocales()
    : m_locales(std::make_unique<Locales>())
{
    Locales& l = *m_locales;
    l.c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    l.cUtf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
    l.russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t(0));
    if (l.russian)
        return;
    // Not installed: built into a folder of the test's own and found through
    // LOCPATH, which changes nothing on the system.
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty() || !QFile::exists(QStringLiteral("/usr/share/i18n/locales/ru_RU"))) {
        l.noRussian = QStringLiteral("ru_RU.UTF-8 is not installed, and localedef or its sources (the locales "
                                     "package) are missing to build it");
        return;
    }
    l.folder = std::make_unique<QTemporaryDir>();
    if (!l.folder->isValid()) {
        l.noRussian = QStringLiteral("no folder to build ru_RU.UTF-8 in");
        return;
    }
    QProcess build;
    build.start(localedef,
        { QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            l.folder->filePath(QStringLiteral("ru_RU.UTF-8")) });
    // After two minutes the build is killed, and the second wait lets it end before QProcess is
    // destroyed. The exit code is not consulted: whether newlocale can load the result decides.
    if (!build.waitForFinished(120000)) {
        build.kill();
        build.waitForFinished();
    }
    // A null value means the variable was unset, so it is unset again below; one set to an empty
    // text is put back as such.
    const QByteArray previous = qgetenv("LOCPATH");
    qputenv("LOCPATH", QFile::encodeName(l.folder->path()));
    l.russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t(0));
    if (previous.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", previous);
    if (!l.russian)
        l.noRussian
            = QStringLiteral("localedef could not build ru_RU.UTF-8: ") + QString::fromLocal8Bit(build.readAll());
}

ThreadLocales::~ThreadLocales()
{
    // A locale must not be freed while a thread uses it, so this thread leaves it first.
    uselocale(LC_GLOBAL_LOCALE);
    for (locale_t locale : { m_locales->c, m_locales->cUtf8, m_locales->russian }) {
        if (locale)
            freelocale(locale);
    }
}

bool ThreadLocales::ready() const { return m_locales->c && m_locales->cUtf8; }

QString ThreadLocales::missing(const QByteArray& name) const
{
    return m_locales->named(name) ? QString() : m_locales->noRussian;
}

void ThreadLocales::use(const QByteArray& name) { uselocale(m_locales->named(name)); }

void ThreadLocales::restore() { uselocale(LC_GLOBAL_LOCALE); }

}
