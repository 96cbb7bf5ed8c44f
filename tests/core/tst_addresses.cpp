/*
 * Feeds tables of input to PortNumberOf, HostAddressOf, THostLookup::of and HostNameOf and
 * compares what comes back. Each _data slot fills columns that QtTest hands, row by row, to the
 * slot of the same name without the suffix, so column names and types must match its QFETCH lines.
 * Bad port text is expected as an EConvertError, while a host that cannot be resolved is expected
 * as an empty result. The rows share no state, but the localhost ones rely on how the machine
 * resolves that name.
 */
#include "errors.h"
#include "hostlookup.h"
#include "sockets.h"

#include <QtTest>

class tst_Addresses : public QObject {
    Q_OBJECT
private slots:
    void portNumberOf_data();
    void portNumberOf();
    void conversionErrorText();
    void hostAddressOf_data();
    void hostAddressOf();
    void lookupWithDeadline_data();
    void lookupWithDeadline();
    void hostNameOf_data();
    void hostNameOf();
};

void tst_Addresses::portNumberOf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port"); // -1: the conversion error

    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("decimal") << QByteArray("566") << 566;
    QTest::newRow("hex after $") << QByteArray("$236") << 566;
    QTest::newRow("hex after x") << QByteArray("x236") << 566;
    QTest::newRow("hex after X") << QByteArray("X236") << 566;
    QTest::newRow("hex after 0x") << QByteArray("0x236") << 566;
    QTest::newRow("hex after 0X") << QByteArray("0X236") << 566;
    QTest::newRow("lower and upper hex digits") << QByteArray("$aBc") << 0xabc;
    QTest::newRow("leading space") << QByteArray(" 566") << 566;
    QTest::newRow("leading spaces and sign") << QByteArray("  +566") << 566;
    // Spaces may lead but not trail: this fails where " 566" passes.
    QTest::newRow("trailing space") << QByteArray("566 ") << -1;
    QTest::newRow("service http") << QByteArray("http") << 80;
    QTest::newRow("service of udp only") << QByteArray("syslog") << 514;
    // The text is read as a signed 32-bit integer and only its low 16 bits become the port: -1 is
    // 0xFFFFFFFF, which leaves 65535, and 65536 is 0x10000, which leaves 0.
    QTest::newRow("minus one") << QByteArray("-1") << 65535;
    QTest::newRow("65536") << QByteArray("65536") << 0;
    QTest::newRow("$FFFFFFFF") << QByteArray("$FFFFFFFF") << 65535;
    QTest::newRow("nine hex digits") << QByteArray("$123456789") << -1;
    QTest::newRow("int max") << QByteArray("2147483647") << 0xFFFF;
    QTest::newRow("int max + 1") << QByteArray("2147483648") << -1;
    // 0x80000000 has its low 16 bits clear, hence port 0; one less leaves the 32-bit range and
    // must be an error, not wrap round.
    QTest::newRow("int min") << QByteArray("-2147483648") << 0;
    QTest::newRow("int min - 1") << QByteArray("-2147483649") << -1;
    QTest::newRow("leading zeros") << QByteArray("00000000000000000000035") << 35;
    // Hex input is limited by its count of digits, not by its value: this is just 1, yet nine
    // digits fail, while the longer decimal row above passes.
    QTest::newRow("nine hex digits with leading zeros") << QByteArray("$000000001") << -1;
    QTest::newRow("huge") << QByteArray("99999999999999999999") << -1;
    QTest::newRow("letters") << QByteArray("abc") << -1;
    QTest::newRow("$ alone") << QByteArray("$") << -1;
    QTest::newRow("0x alone") << QByteArray("0x") << -1;
    QTest::newRow("sign alone") << QByteArray("-") << -1;
    QTest::newRow("space alone") << QByteArray(" ") << -1;
    QTest::newRow("tab before") << QByteArray("\t566") << -1;
    QTest::newRow("space after sign") << QByteArray("- 1") << -1;
    QTest::newRow("hex digit outside") << QByteArray("$12G") << -1;
    // The literal is split because "\06" would be read as a single octal escape, and the length is
    // given because a constructor without it would stop at the NUL and see only "56".
    QTest::newRow("NUL inside") << QByteArray("56\0"
                                              "6",
        4) << -1;
}

void tst_Addresses::portNumberOf()
{
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    // A negative port stands for the exception, and the return keeps the second call below from
    // throwing out of the test.
    if (port < 0) {
        QVERIFY_THROWS_EXCEPTION(EConvertError, PortNumberOf(text));
        return;
    }
    QCOMPARE(int(PortNumberOf(text)), port);
}

void tst_Addresses::conversionErrorText()
{
    try {
        PortNumberOf("566 ");
        QFAIL("no error");
    } catch (const EConvertError& error) {
        QCOMPARE(error.message(), QStringLiteral("'566 ' is not a valid integer value"));
    }
    try {
        // These two bytes are "пр" in windows-1251, so the message must decode the input through
        // the code page instead of showing it as Latin-1 or UTF-8.
        PortNumberOf("\xef\xf0");
        QFAIL("no error");
    } catch (const EConvertError& error) {
        QCOMPARE(error.message(), QStringLiteral("'пр' is not a valid integer value"));
    }
}

void tst_Addresses::hostAddressOf_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("address");

    QTest::newRow("empty") << QByteArray("") << QByteArray("0.0.0.0");
    QTest::newRow("dotted") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1");
    // The text comes back as it was given, not rewritten as 127.0.0.1.
    QTest::newRow("short form inet_addr takes") << QByteArray("127.1") << QByteArray("127.1");
    // inet_addr reports failure as all bits set, the same value as this address, so the two cannot
    // be told apart and the result is empty.
    QTest::newRow("broadcast is inet_addr's failure") << QByteArray("255.255.255.255") << QByteArray();
    QTest::newRow("name starting with a digit") << QByteArray("1localhost") << QByteArray();
    QTest::newRow("octet too large") << QByteArray("127.0.0.256") << QByteArray();
    QTest::newRow("name from the hosts file") << QByteArray("localhost") << QByteArray("127.0.0.1");
    // Not in /etc/hosts, and a label over 63 characters cannot become a DNS
    // query: the lookup fails here without asking any server.
    QTest::newRow("name that is not found") << QByteArray(64, 'x') + ".example" << QByteArray();
}

void tst_Addresses::hostAddressOf()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, address);
    QCOMPARE(HostAddressOf(host), address);
}

void tst_Addresses::lookupWithDeadline_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("outcome");

    // The address is filled in although the outcome is NotAnAddress, so a non-empty address alone
    // does not mean success.
    QTest::newRow("empty") << QByteArray("") << QByteArray("0.0.0.0") << int(THostLookup::NotAnAddress);
    QTest::newRow("dotted") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << int(THostLookup::Found);
    // A leading digit makes the host count as a malformed address, so the outcome differs from
    // that of a name that was looked up and not found.
    QTest::newRow("name starting with a digit")
        << QByteArray("1localhost") << QByteArray() << int(THostLookup::NotAnAddress);
    QTest::newRow("name from the hosts file")
        << QByteArray("localhost") << QByteArray("127.0.0.1") << int(THostLookup::Found);
    QTest::newRow("name that is not found")
        << QByteArray(64, 'x') + ".example" << QByteArray() << int(THostLookup::NameNotFound);
}

// The same answers on the lookup's own thread, which a deadline takes.
void tst_Addresses::lookupWithDeadline()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, address);
    QFETCH(int, outcome);
    const THostLookup found = THostLookup::of(host, std::chrono::seconds(5));
    QCOMPARE(found.address, address);
    QCOMPARE(int(found.outcome), outcome);
}

void tst_Addresses::hostNameOf_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("loopback") << QByteArray("127.0.0.1") << QByteArray("localhost");
    QTest::newRow("not an address") << QByteArray("abc") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_Addresses::hostNameOf()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, name);
    QCOMPARE(HostNameOf(address), name);
}

// The class is declared in a .cpp file, so the moc output has to be included after it for Q_OBJECT
// to link.
QTEST_GUILESS_MAIN(tst_Addresses)
#include "tst_addresses.moc"
