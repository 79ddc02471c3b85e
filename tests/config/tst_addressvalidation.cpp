/*
 * Table-driven Qt tests for three free functions of the address rules: normalizeAddress,
 * validateAddress and gatewayDoubt. Each *_data slot declares columns and rows, and its paired
 * slot fetches one row and compares the function's result with it. The validateAddress checks pass
 * the field text through normalizeAddress and then QHostAddress, so each row tests both steps
 * together on text as a user would type it. The unreachable-address rows come from AddressCases,
 * which the dialog test also uses, so the function and the dialog are held to the same messages.
 */
#include "rules/addressvalidation.h"
#include "tests/support/addresscases.h"

#include <QtTest>

namespace {

// Builds a QString from a UTF-8 literal; size is the literal's length without the terminating
// null, so the whole text and nothing more is taken.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// The text validateAddress leaves when it returns 0; every passing row below pairs 0 with this
// string, so a pass is checked by the message as well as by the number.
const QString NoError = "Error in IPs"_s;
const QString IpRange = "Error in IP Address: The first value has to be between 1 and 223"_s;
const QString GatewayRange
    = "Error in Gateway Address: The first value has to be between 1 and 223"_s;
const QString MaskFirstBlock
    = "Error in Subnet Mask: In the first block the value 0 is not allowed"_s;
const QString MaskLastBlock
    = "Error in Subnet Mask: Only values 0, 128, 192, 224, 240, 248, 252 are allowed in the last block"_s;
const QString MaskGap = "Error in Subnet Mask."_s;

} // namespace

class TestAddressValidation : public QObject
{
    Q_OBJECT

private slots:
    void normalizeAddress_data();
    void normalizeAddress();
    void validateAddress_data();
    void validateAddress();
    void unreachableAddresses_data();
    void unreachableAddresses();
    void gatewayDoubt_data();
    void gatewayDoubt();
};

void TestAddressValidation::normalizeAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("leading zeros") << "192.168.001.010"_s
                                   << "192.168.1.10"_s;
    QTest::newRow("all zeros") << "000.000.000.000"_s
                               << "0.0.0.0"_s;
    QTest::newRow("plain stays") << "10.0.0.2"_s
                                 << "10.0.0.2"_s;
    QTest::newRow("top octets") << "255.250.249.199"_s
                                << "255.250.249.199"_s;
    // Texts that are no dotted quad come back as they are, for the parser
    // to refuse.
    QTest::newRow("octet 256") << "256.1.1.1"_s
                               << "256.1.1.1"_s;
    QTest::newRow("three octets") << "10.0.0"_s
                                  << "10.0.0"_s;
    QTest::newRow("empty mask text") << "..."_s
                                     << "..."_s;
    QTest::newRow("four digits") << "0192.168.1.1"_s
                                 << "0192.168.1.1"_s;
    QTest::newRow("trailing blank") << "10.0.0.2 "_s
                                    << "10.0.0.2 "_s;
}

void TestAddressValidation::normalizeAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The leading :: reaches the global function; inside the class, the slot of the same name
    // would hide it.
    QCOMPARE(::normalizeAddress(text), expected);
}

void TestAddressValidation::validateAddress_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");

    const QString ip = "192.168.1.10"_s;
    const QString gw = "192.168.1.1"_s;

    QTest::newRow("valid /24") << ip << gw << "255.255.255.0"_s << 0 << NoError;
    QTest::newRow("no gateway") << ip << "0.0.0.0"_s
                                << "255.255.255.0"_s << 0 << NoError;
    QTest::newRow("leading zeros as typed") << "010.000.000.002"_s
                                            << "000.000.000.000"_s
                                            << "255.255.255.000"_s << 0 << NoError;
    QTest::newRow("mask .252") << ip << gw << "255.255.255.252"_s << 0 << NoError;
    QTest::newRow("mask /1") << ip << gw << "128.0.0.0"_s << 0 << NoError;
    QTest::newRow("ip 1.x") << "1.2.3.4"_s << gw << "255.0.0.0"_s << 0 << NoError;
    QTest::newRow("ip 223.x") << "223.1.1.1"_s << gw << "255.255.255.0"_s << 0 << NoError;

    QTest::newRow("mask .255") << ip << gw << "255.255.255.255"_s << 4 << MaskLastBlock;
    QTest::newRow("mask .254") << ip << gw << "255.255.255.254"_s << 4 << MaskLastBlock;
    QTest::newRow("mask .253") << ip << gw << "255.255.255.253"_s << 4 << MaskLastBlock;
    QTest::newRow("mask .244 gap") << ip << gw << "255.255.255.244"_s << 4 << MaskGap;
    QTest::newRow("mask 0.255.255.0") << ip << gw << "0.255.255.0"_s << 4 << MaskFirstBlock;
    QTest::newRow("mask 255.0.255.0") << ip << gw << "255.0.255.0"_s << 4 << MaskGap;
    QTest::newRow("mask 0.0.0.0") << ip << gw << "0.0.0.0"_s << 4 << MaskFirstBlock;

    // The IP rule ends the test: nothing else is marked.
    QTest::newRow("ip 224.0.0.1") << "224.0.0.1"_s
                                  << "240.1.1.1"_s
                                  << "0.0.0.0"_s << 1 << IpRange;
    QTest::newRow("ip 0.1.2.3") << "0.1.2.3"_s
                                << "240.1.1.1"_s
                                << "255.255.255.255"_s << 1 << IpRange;
    QTest::newRow("ip all zeros as typed")
        << "000.000.000.000"_s << gw << "255.255.255.000"_s << 1 << IpRange;
    QTest::newRow("ip 255.255.255.255")
        << "255.255.255.255"_s << gw << "255.255.255.0"_s << 1 << IpRange;

    QTest::newRow("gateway 240.1.1.1") << ip << "240.1.1.1"_s
                                       << "255.255.255.0"_s << 2 << GatewayRange;
    QTest::newRow("gateway 0.0.0.1") << ip << "0.0.0.1"_s
                                     << "255.255.255.0"_s << 2 << GatewayRange;
    QTest::newRow("gateway and mask 0") << ip << "240.1.1.1"_s
                                        << "0.0.0.0"_s << 6 << MaskFirstBlock;
    QTest::newRow("gateway and mask gap") << ip << "224.0.0.1"_s
                                          << "255.0.255.0"_s << 6 << MaskGap;

    // Network and broadcast need a mask that passes; loopback ends the test
    // as the first-value rule does.
    QTest::newRow("broadcast and gateway range")
        << "192.168.1.255"_s
        << "240.1.1.1"_s
        << "255.255.255.0"_s << 3 << AddressCases::BroadcastAddress;
    QTest::newRow("network under a bad mask")
        << "192.168.1.0"_s << gw << "255.0.255.0"_s << 4 << MaskGap;
    QTest::newRow("loopback, gateway and mask wrong") << "127.0.0.1"_s
                                                      << "240.1.1.1"_s
                                                      << "0.0.0.0"_s << 1 << AddressCases::Loopback;
}

void TestAddressValidation::validateAddress()
{
    QFETCH(QString, ip);
    QFETCH(QString, gateway);
    QFETCH(QString, mask);
    QFETCH(int, result);
    QFETCH(QString, message);

    // As the dialog does: normalise the field text, then parse it.
    const QHostAddress ipAddress(::normalizeAddress(ip));
    const QHostAddress gatewayAddress(::normalizeAddress(gateway));
    const QHostAddress maskAddress(::normalizeAddress(mask));
    // All three texts must parse, so a row that fails here points at the test data rather than at
    // validateAddress.
    QVERIFY(!ipAddress.isNull() && !gatewayAddress.isNull() && !maskAddress.isNull());

    // Seeded with a value no row expects, so the comparison below proves that validateAddress
    // writes the message on every path, the passing ones included.
    QString text = "untouched"_s;
    QCOMPARE(::validateAddress(ipAddress, gatewayAddress, maskAddress, &text), result);
    QCOMPARE(text, message);
}

void TestAddressValidation::unreachableAddresses_data()
{
    // The same helper fills the dialog test's rows, so the function and the dialog meet one list
    // of cases.
    AddressCases::addColumnsAndRows();
}

void TestAddressValidation::unreachableAddresses()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, message);

    QString text;
    // The gateway is fixed to AddressCases::NoGateway, so only the IP address and the mask decide
    // the result.
    const int result = ::validateAddress(QHostAddress(::normalizeAddress(ip)),
                                         QHostAddress(AddressCases::NoGateway),
                                         QHostAddress(::normalizeAddress(mask)), &text);
    // An empty message marks a row that must pass, with result 0 and the NoError text; every other
    // row must give FaultIpAddress and exactly the row's message.
    QCOMPARE(result, message.isEmpty() ? 0 : int(FaultIpAddress));
    QCOMPARE(text, message.isEmpty() ? NoError : message);
}

void TestAddressValidation::gatewayDoubt_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("doubt");

    const QString mask24 = "255.255.255.0"_s;
    QTest::newRow("in the subnet") << "10.44.0.20"_s
                                   << "10.44.0.1"_s << mask24 << QString();
    QTest::newRow("no gateway") << "10.44.0.20"_s
                                << "0.0.0.0"_s << mask24 << QString();
    QTest::newRow("outside the subnet")
        << "10.44.0.20"_s
        << "192.168.1.1"_s << mask24
        << "The Default Gateway 192.168.1.1 is outside the subnet 10.44.0.0 / 255.255.255.0."_s;
    QTest::newRow("just outside a /30")
        << "10.44.0.5"_s
        << "10.44.0.8"_s
        << "255.255.255.252"_s
        << "The Default Gateway 10.44.0.8 is outside the subnet 10.44.0.4 / 255.255.255.252."_s;
    QTest::newRow("the module itself")
        << "10.44.0.20"_s
        << "10.44.0.20"_s << mask24
        << "The Default Gateway 10.44.0.20 is the IP Address of the CPU itself."_s;
    QTest::newRow("the broadcast address")
        << "10.44.0.20"_s
        << "10.44.0.255"_s << mask24
        << "The Default Gateway 10.44.0.255 is the broadcast address of the subnet."_s;
    QTest::newRow(".255 inside a /16") << "10.44.0.20"_s
                                       << "10.44.0.255"_s
                                       << "255.255.0.0"_s << QString();
}

void TestAddressValidation::gatewayDoubt()
{
    QFETCH(QString, ip);
    QFETCH(QString, gateway);
    QFETCH(QString, mask);
    QFETCH(QString, doubt);
    QCOMPARE(::gatewayDoubt(QHostAddress(ip), QHostAddress(gateway), QHostAddress(mask)), doubt);
}

// QTEST_APPLESS_MAIN creates no QApplication, which these widget-free checks do not need.
QTEST_APPLESS_MAIN(TestAddressValidation)
#include "tst_addressvalidation.moc"
