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
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("codePage");
    QTest::newRow("CJK in 1251") << QStringLiteral("a中b") << 1251;
    QTest::newRow("Latin with diaeresis in 1251") << QStringLiteral("aüb") << 1251;
    QTest::newRow("Cyrillic in 1252") << QStringLiteral("aЖb") << 1252;
    QTest::newRow("emoji (surrogate pair) in 1251") << QStringLiteral("a😀b") << 1251;
}

void tst_CodePage::missingCharacters()
{
    QFETCH(QString, text);
    QFETCH(int, codePage);
    const QByteArray ansi = CodePage::toAnsi(text, codePage);
    QVERIFY2(ansi.size() >= 3, ansi.constData());
    QVERIFY(ansi.startsWith('a') && ansi.endsWith('b'));
    QVERIFY(!ansi.contains('\0'));
}

void tst_CodePage::nulNeverCutsALine()
{
    const QString wide = CodePage::fromAnsi(QByteArray("a\0b", 3));
    QCOMPARE(wide, QStringLiteral("a\uFFFDb"));
}

QTEST_GUILESS_MAIN(tst_CodePage)
#include "tst_codepage.moc"
