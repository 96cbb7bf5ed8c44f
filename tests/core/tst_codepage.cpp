#include "codepage.h"

#include <QtTest>

class tst_CodePage : public QObject {
    Q_OBJECT
private slots:
    void pageOfLocale_data();
    void pageOfLocale();
    void workedExample();
    void everyByteRoundTrips_data();
    void everyByteRoundTrips();
    void missingCharacters_data();
    void missingCharacters();
    void eachMissingCharacterIsOneByte();
    void nulNeverCutsALine();
};

void tst_CodePage::pageOfLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("codePage");
    QTest::newRow("Russian") << QByteArray("ru_RU.UTF-8") << 1251;
    QTest::newRow("Ukrainian") << QByteArray("uk_UA") << 1251;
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
    QCOMPARE(CodePage::ansiCodePage(), 1251); // the tests run in C.UTF-8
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
    for (int byte = 1; byte < 256; ++byte)
        all.append(char(byte));
    const QString wide = CodePage::fromAnsi(all, codePage);
    QCOMPARE(wide.size(), all.size());
    QCOMPARE(CodePage::toAnsi(wide, codePage), all);
}

void tst_CodePage::missingCharacters_data()
{
    // A character that the page lacks goes out as one byte: its best fit when
    // that is a single character of the page, else "?". So a row keeps the
    // length that the user saw. The best fits are glibc's iconv's in the
    // tests' C.UTF-8 (the plain C locale has no u for ü, and gives "?").
    QTest::addColumn<QString>("character");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QByteArray>("byte");
    QTest::newRow("½ in 1251 (best fit \" 1/2 \")") << QStringLiteral("½") << 1251 << QByteArray("?");
    QTest::newRow("Œ in 1251 (best fit \"OE\")") << QStringLiteral("Œ") << 1251 << QByteArray("?");
    QTest::newRow("ﬁ in 1251 (best fit \"fi\")") << QStringLiteral("ﬁ") << 1251 << QByteArray("?");
    QTest::newRow("㎏ in 1251 (best fit \"kg\")") << QStringLiteral("㎏") << 1251 << QByteArray("?");
    QTest::newRow("ŉ in 1251 (best fit \"'n\")") << QStringLiteral("ŉ") << 1251 << QByteArray("?");
    QTest::newRow("ﬁ in 1252") << QStringLiteral("ﬁ") << 1252 << QByteArray("?");
    QTest::newRow("ǅ in 1250 (best fit \"Dž\", two letters of the page)")
        << QStringLiteral("ǅ") << 1250 << QByteArray("?");
    QTest::newRow("中 in 1251 (no best fit)") << QStringLiteral("中") << 1251 << QByteArray("?");
    QTest::newRow("😀 in 1251 (a surrogate pair)") << QStringLiteral("😀") << 1251 << QByteArray("?");
    QTest::newRow("lone high surrogate in 1251") << QString(QChar(0xD83D)) << 1251 << QByteArray("?");
    QTest::newRow("Ж in 1252") << QStringLiteral("Ж") << 1252 << QByteArray("?");
    QTest::newRow("ü in 1251 (best fit u)") << QStringLiteral("ü") << 1251 << QByteArray("u");
    QTest::newRow("é in 1251 (best fit e)") << QStringLiteral("é") << 1251 << QByteArray("e");
    QTest::newRow("Ł in 1251 (best fit L)") << QStringLiteral("Ł") << 1251 << QByteArray("L");
    QTest::newRow("ſ in 1252 (best fit s)") << QStringLiteral("ſ") << 1252 << QByteArray("s");
    QTest::newRow("Œ in 1252 (in the page)") << QStringLiteral("Œ") << 1252 << QByteArray("\x8c");
    QTest::newRow("½ in 1252 (in the page)") << QStringLiteral("½") << 1252 << QByteArray("\xbd");
}

void tst_CodePage::missingCharacters()
{
    QFETCH(QString, character);
    QFETCH(int, codePage);
    QFETCH(QByteArray, byte);
    QCOMPARE(CodePage::toAnsi(QStringLiteral("a") + character + QStringLiteral("b"), codePage), "a" + byte + "b");
}

void tst_CodePage::eachMissingCharacterIsOneByte()
{
    // The line, under the process's page (1251 in the tests' C.UTF-8).
    QCOMPARE(CodePage::toAnsi(QStringLiteral("a½bŒcﬁd㎏e")), QByteArray("a?b?c?d?e"));
    QCOMPARE(CodePage::toAnsi(QStringLiteral("ŉ中😀üЖ")), QByteArray("???u\xc6"));
}

void tst_CodePage::nulNeverCutsALine()
{
    const QString wide = CodePage::fromAnsi(QByteArray("a\0b", 3));
    QCOMPARE(wide, QStringLiteral("a\uFFFDb"));
}

QTEST_GUILESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
