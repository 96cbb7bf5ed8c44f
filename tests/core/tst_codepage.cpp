/*
 * Checks the conversion between UTF-16 text and the single-byte Windows code pages: which page a
 * locale name selects, that bytes survive the trip to text and back, and what is sent for
 * characters a page lacks. The rule behind most checks is that one character becomes exactly one
 * byte and that no replacement is a control byte, so a line keeps its length and is not cut.
 * Conversions take an explicit page or fall back on the process's own, expected to be 1251 here.
 * The locale helper made in initTestCase is shared state: missingCharacters switches the locale
 * through it and must put it back.
 */
#include "codepage.h"
#include "threadlocale.h"

#include <QtTest>

#include <memory>

class tst_CodePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pageOfLocale_data();
    void pageOfLocale();
    void workedExample();
    void everyByteRoundTrips_data();
    void everyByteRoundTrips();
    void missingCharacters_data();
    void missingCharacters();
    void eachMissingCharacterIsOneByte();
    void bestFitsKeepTheLine_data();
    void bestFitsKeepTheLine();
    void nulNeverCutsALine();

private:
    // The C library's transliteration, which once made the best fits,
    // followed the locale; the rows run under each (on Windows, the thread's).
    std::unique_ptr<TestSupport::ThreadLocales> m_locales;
};

void tst_CodePage::initTestCase()
{
    // Made before the other slots run, since missingCharacters uses the pointer without a check;
    // if ready() fails here, QtTest skips the remaining test functions.
    m_locales = std::make_unique<TestSupport::ThreadLocales>();
    QVERIFY(m_locales->ready());
}

void tst_CodePage::pageOfLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("codePage");
    QTest::newRow("Russian") << QByteArray("ru_RU.UTF-8") << 1251;
    QTest::newRow("Ukrainian") << QByteArray("uk_UA") << 1251;
    // The modifier after @ does not change the choice: Serbian in Latin script still gets the
    // Cyrillic page.
    QTest::newRow("Serbian with modifier") << QByteArray("sr_RS@latin") << 1251;
    QTest::newRow("Polish") << QByteArray("pl_PL.UTF-8") << 1250;
    QTest::newRow("Albanian") << QByteArray("sq_AL") << 1250;
    QTest::newRow("Greek") << QByteArray("el_GR") << 1253;
    QTest::newRow("Turkish") << QByteArray("tr_TR") << 1254;
    QTest::newRow("Azerbaijani") << QByteArray("az_AZ") << 1254;
    QTest::newRow("Hebrew") << QByteArray("he_IL") << 1255;
    QTest::newRow("Persian") << QByteArray("fa_IR") << 1256;
    QTest::newRow("Lithuanian") << QByteArray("lt_LT") << 1257;
    QTest::newRow("Vietnamese") << QByteArray("vi_VN") << 1258;
    QTest::newRow("Thai") << QByteArray("th_TH") << 874;
    QTest::newRow("German") << QByteArray("de_DE.UTF-8") << 1252;
    QTest::newRow("English") << QByteArray("en_US") << 1252;
    // Names that carry no language, and an empty one, fall back to 1251, not to the 1252 that
    // en_US gets.
    QTest::newRow("C") << QByteArray("C") << 1251;
    QTest::newRow("C.UTF-8") << QByteArray("C.UTF-8") << 1251;
    QTest::newRow("POSIX") << QByteArray("POSIX") << 1251;
    QTest::newRow("unset") << QByteArray("") << 1251;
}

void tst_CodePage::pageOfLocale()
{
    QFETCH(QByteArray, locale);
    QFETCH(int, codePage);
    QCOMPARE(CodePage::ansiCodePageFor(locale), codePage);
}

void tst_CodePage::workedExample()
{
    QCOMPARE(CodePage::ansiCodePage(), 1251); // the tests run in C.UTF-8, under Wine in Russian
    // Windows-1251 places А to я in one run from 0xC0, so П, U+041F, lies 15 after А, U+0410, and
    // becomes 0xCF.
    QCOMPARE(CodePage::toAnsi(QStringLiteral("Привет")), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
    QCOMPARE(CodePage::fromAnsi("\xcf\xf0\xe8\xe2\xe5\xf2"), QStringLiteral("Привет"));
}

void tst_CodePage::everyByteRoundTrips_data()
{
    QTest::addColumn<int>("codePage");
    for (int page : { 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258 })
        QTest::newRow(qPrintable(QString::number(page))) << page;
}

void tst_CodePage::everyByteRoundTrips()
{
    QFETCH(int, codePage);
    QByteArray all;
    // Zero is left out because a NUL byte decodes to U+FFFD and so cannot make the round trip;
    // nulNeverCutsALine covers it.
    for (int byte = 1; byte < 256; ++byte)
        all.append(char(byte));
    const QString wide = CodePage::fromAnsi(all, codePage);
    // 255 bytes must give 255 characters, so a byte the page leaves unassigned still needs a
    // character of its own; dropping it or sharing a substitute would break this or the next
    // check.
    QCOMPARE(wide.size(), all.size());
    QCOMPARE(CodePage::toAnsi(wide, codePage), all);
}

void tst_CodePage::missingCharacters_data()
{
    // A character that the page lacks goes out as one byte: the page's own
    // best fit, as Windows makes it, else "?". So a row keeps the length that
    // the user saw, and the same text goes out whatever the locale: "u" for
    // "ü" under windows-1251 in C as in ru_RU.UTF-8 (iconv gave "?" in C).
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("character");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("byte");
    struct Case {
        const char* name;
        // A string and not a single unit, because a character outside the BMP, such as 😀, takes
        // two UTF-16 units.
        const char16_t* character;
        int codePage;
        const char* byte;
    };
    // The expected byte belongs to the pair of character and page, not to the character alone: α
    // is "?" in 1251 but "a" in 1252, and ½ is "?" in 1251 but has its own byte, 0xBD, in 1252.
    const Case cases[] = {
        { "ü in 1251 (best fit u)", u"ü", 1251, "u" },
        { "é in 1251 (best fit e)", u"é", 1251, "e" },
        { "ä in 1251 (best fit a)", u"ä", 1251, "a" },
        { "α in 1251 (no best fit)", u"α", 1251, "?" },
        { "β in 1251 (no best fit)", u"β", 1251, "?" },
        { "ß in 1251 (no best fit; iconv's is \"ss\")", u"ß", 1251, "?" },
        { "Ł in 1251 (best fit L)", u"Ł", 1251, "L" },
        { "½ in 1251 (iconv's best fit \" 1/2 \")", u"½", 1251, "?" },
        { "Œ in 1251 (iconv's best fit \"OE\")", u"Œ", 1251, "?" },
        { "ﬁ in 1251 (iconv's best fit \"fi\")", u"ﬁ", 1251, "?" },
        { "㎏ in 1251 (iconv's best fit \"kg\")", u"㎏", 1251, "?" },
        { "ŉ in 1251 (iconv's best fit \"'n\")", u"ŉ", 1251, "?" },
        { "↑ in 1251 (best fit ^)", u"↑", 1251, "^" },
        { "═ in 1251 (best fit =)", u"═", 1251, "=" },
        { "fullwidth Ｗ in 1251", u"Ｗ", 1251, "W" },
        { "中 in 1251 (no best fit)", u"中", 1251, "?" },
        { "😀 in 1251 (a surrogate pair)", u"😀", 1251, "?" },
        { "α in 1252 (best fit a)", u"α", 1252, "a" },
        { "β in 1252 (best fit ß)", u"β", 1252, "\xdf" },
        { "∞ in 1252 (best fit 8)", u"∞", 1252, "8" },
        { "Ł in 1252 (best fit L)", u"Ł", 1252, "L" },
        { "ſ in 1252 (no best fit)", u"ſ", 1252, "?" },
        { "ﬁ in 1252 (no best fit)", u"ﬁ", 1252, "?" },
        { "Ж in 1252 (no best fit)", u"Ж", 1252, "?" },
        { "Œ in 1252 (in the page)", u"Œ", 1252, "\x8c" },
        { "½ in 1252 (in the page)", u"½", 1252, "\xbd" },
        { "À in 1250 (best fit A)", u"À", 1250, "A" },
        { "ǅ in 1250 (iconv's best fit \"Dž\")", u"ǅ", 1250, "?" },
        { "ü in 1253 (best fit u)", u"ü", 1253, "u" },
        { "₁ in 1254 (best fit 0, as Windows has it)", u"₁", 1254, "0" },
        { "٣ in 1256 (best fit 3)", u"٣", 1256, "3" },
        { "─ in 874 (best fit \xc4)", u"─", 874, "\xc4" },
        { "◙ in 874 (best fit LF, left out)", u"◙", 874, "?" },
        { "♪ in 874 (best fit CR, left out)", u"♪", 874, "?" },
        { "ấ in 1258 (no best fit)", u"ấ", 1258, "?" },
    };
    for (const char* locale : { "C", "C.UTF-8", "ru_RU.UTF-8" }) {
        // The whole table is repeated under each locale with the same expected bytes, so a
        // conversion that depends on the locale fails in at least one of the three sets.
        for (const Case& c : cases) {
            QTest::addRow("%s: %s", locale, c.name)
                << QByteArray(locale) << QString::fromUtf16(c.character) << c.codePage << QByteArray(c.byte);
        }
        QTest::addRow("%s: lone high surrogate in 1251", locale)
            << QByteArray(locale) << QString(QChar(0xD83D)) << 1251 << QByteArray("?");
    }
}

void tst_CodePage::missingCharacters()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, character);
    QFETCH(int, codePage);
    QFETCH(QByteArray, byte);
    // The skip comes before the locale is switched, so there is nothing to restore on this path.
    if (const QString why = m_locales->missing(locale); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_locales->use(locale);
    // The neighbours show that the replacement stays in place and swallows nothing: ü in 1251 must
    // give "aub".
    const QByteArray sent = CodePage::toAnsi(QStringLiteral("a") + character + QStringLiteral("b"), codePage);
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the locale switched for the rows that follow.
    m_locales->restore();
    QCOMPARE(sent, "a" + byte + "b");
}

void tst_CodePage::eachMissingCharacterIsOneByte()
{
    // The lines, under the process's page (1251 in the tests' C.UTF-8).
    QCOMPARE(CodePage::toAnsi(QStringLiteral("a½bŒcﬁd㎏e")), QByteArray("a?b?c?d?e"));
    // Six UTF-16 units give five bytes: the surrogate pair counts as one character and yields one
    // "?", while Ж is in the page and keeps its own byte.
    QCOMPARE(CodePage::toAnsi(QStringLiteral("ŉ中😀üЖ")), QByteArray("???u\xc6"));
    QCOMPARE(CodePage::toAnsi(QStringLiteral("ü é ä α β ß")), QByteArray("u e a ? ? ?"));
}

void tst_CodePage::bestFitsKeepTheLine_data()
{
    QTest::addColumn<int>("codePage");
    for (int page : { 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258 })
        QTest::newRow(qPrintable(QString::number(page))) << page;
}

void tst_CodePage::bestFitsKeepTheLine()
{
    // No character outside ASCII becomes a control byte (a CR or LF would cut
    // the line on the wire), and every one becomes exactly one byte.
    QFETCH(int, codePage);
    // The counter is wider than 16 bits on purpose: a char16_t could not pass 0xffff, and the loop
    // would not end.
    for (char32_t c = 0x80; c <= 0xffff; ++c) {
        // Surrogates are halves of a pair and not characters; missingCharacters covers a lone one.
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        const QString character = QChar(char16_t(c));
        const QByteArray sent = CodePage::toAnsi(character, codePage);
        QVERIFY2(sent.size() == 1, qPrintable(QString::number(uint(c), 16)));
        const uchar byte = uchar(sent.at(0));
        // A character that comes back from its byte belongs to the page. What remains is a
        // replacement and must be neither below 0x20 nor DEL: in page 874, ♪ may become "?" but
        // not 0x0D.
        if (CodePage::fromAnsi(sent, codePage) == character)
            continue; // the page's own
        QVERIFY2(byte >= 0x20 && byte != 0x7f,
            qPrintable(QStringLiteral("U+%1 became byte %2").arg(uint(c), 4, 16, QChar('0')).arg(byte, 2, 16)));
    }
}

void tst_CodePage::nulNeverCutsALine()
{
    // The length 3 carries the NUL into the array. The result must still have three characters,
    // with U+FFFD standing where the NUL was.
    const QString wide = CodePage::fromAnsi(QByteArray("a\0b", 3));
    QCOMPARE(wide, QStringLiteral("a\uFFFDb"));
}

QTEST_GUILESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
