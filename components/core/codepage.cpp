/*
 * Picks the ANSI page from a locale name by cutting it down to its language and searching a fixed
 * table.
 */
#include "codepage.h"

namespace CodePage {
namespace {

struct LanguagePage {
    const char* language;
    int codePage;
};

// clang-format off
const LanguagePage LanguagePages[] = {
        { "ru", 1251 }, { "uk", 1251 }, { "be", 1251 }, { "bg", 1251 }, { "sr", 1251 }, { "mk", 1251 },
        { "cs", 1250 }, { "pl", 1250 }, { "hu", 1250 }, { "sk", 1250 }, { "sl", 1250 }, { "hr", 1250 },
        { "ro", 1250 }, { "sq", 1250 }, { "el", 1253 }, { "tr", 1254 }, { "az", 1254 }, { "he", 1255 },
        { "ar", 1256 }, { "fa", 1256 }, { "ur", 1256 }, { "et", 1257 }, { "lv", 1257 }, { "lt", 1257 },
        { "vi", 1258 }, { "th", 874 },
    };
// clang-format on

}

// "ru_RU.UTF-8" is cut at the dot, then at the underscore, leaving "ru" and so 1251. Only the
// language counts: "sr_RS@latin" gives 1251 too.
int ansiCodePageFor(const QByteArray& localeName)
{
    QByteArray language = localeName;
    for (char stop : { '.', '@', '_', '-' }) {
        int at = language.indexOf(stop);
        if (at >= 0)
            language.truncate(at);
    }
    language = language.toLower();
    // Tested after the cuts, so "C.UTF-8" also lands here.
    if (language.isEmpty() || language == "c" || language == "posix")
        return 1251;
    for (const LanguagePage& entry : LanguagePages) {
        if (language == entry.language)
            return entry.codePage;
    }
    return 1252;
}

}
