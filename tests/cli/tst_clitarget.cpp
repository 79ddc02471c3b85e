/*
 * Checks how a command-line target is parsed, in two steps. targetKind sorts a text into serial
 * number, MAC address, IP address or invalid, and findTargets returns the indices of the modules
 * the text names. The find rows run against a fixed plant of four snapshots built by Plant. The
 * returned indices are turned back into module numbers, so each row states its expected modules in
 * order.
 */
#include "cli/target.h"
#include "protocol/nx4data.h"

#include <QtTest>

// How a command names its module: serial, MAC address or IP-SB.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Builds the list findTargets searches; only the number, serial, MAC text and IP of each snapshot
// are filled in, and the rest keeps its default.
struct Plant
{
    QVector<ModuleSnapshot> modules;

    void add(const QString &number, const QString &serial, const QString &mac, const QString &ip)
    {
        ModuleSnapshot module;
        module.numberText = number;
        module.address.serialNo = serial;
        module.address.macText = mac;
        module.address.ipAddress = QHostAddress(ip);
        modules.append(module);
    }
};

} // namespace

class TestCliTarget : public QObject
{
    Q_OBJECT

private slots:
    void kind_data();
    void kind();
    void find_data();
    void find();
};

void TestCliTarget::kind_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");

    const int serial = int(TargetKind::SerialNumber);
    const int mac = int(TargetKind::MacAddress);
    const int ip = int(TargetKind::IpAddress);
    const int invalid = int(TargetKind::Invalid);
    // A serial passes with or without its leading zeros and with twelve digits. A MAC must keep
    // one kind of separator throughout and have six pairs. An IP needs four blocks, each at most
    // 255, and leading zeros are allowed.
    QTest::newRow("serial") << "00660511029"_s << serial;
    QTest::newRow("serial without its zeros") << "660511029"_s << serial;
    QTest::newRow("twelve-digit serial") << "131331004221"_s << serial;
    QTest::newRow("MAC with dashes") << "02-4B-52-11-04-DD"_s << mac;
    QTest::newRow("MAC with colons, lower case") << "02:4b:52:11:04:dd"_s << mac;
    QTest::newRow("MAC with mixed separators") << "02-4B:52-11-04-DD"_s << invalid;
    QTest::newRow("MAC, five pairs") << "02-4B-52-11-04"_s << invalid;
    QTest::newRow("IP") << "10.0.0.21"_s << ip;
    QTest::newRow("IP with leading zeros") << "010.000.000.021"_s << ip;
    QTest::newRow("IP out of range") << "10.0.0.256"_s << invalid;
    QTest::newRow("three blocks") << "10.0.21"_s << invalid;
    QTest::newRow("device name") << "filler-01"_s << invalid;
    // The null QString is invalid as well, so an empty argument never names a module.
    QTest::newRow("empty") << QString() << invalid;
}

void TestCliTarget::kind()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(int(targetKind(text)), kind);
}

void TestCliTarget::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("numbers");

    // Expected numbers keep the leading blanks of numberText, because the compare is on that text
    // as stored.
    QTest::newRow("serial") << "00660511029"_s << QStringList {"  1"_s};
    QTest::newRow("serial without its zeros") << "660511029"_s << QStringList {"  1"_s};
    QTest::newRow("serial of no module") << "00660511099"_s << QStringList {};
    QTest::newRow("MAC in lower case with colons")
        << "02:4b:52:11:04:de"_s << QStringList {"  2"_s};
    QTest::newRow("IP of one") << "10.0.0.21"_s << QStringList {"  1"_s};
    QTest::newRow("IP with leading zeros") << "10.0.0.022"_s << QStringList {"  2"_s};
    QTest::newRow("IP of two") << "10.0.0.27"_s << QStringList {"  3"_s, "  4"_s};
    QTest::newRow("IP of none") << "10.0.0.99"_s << QStringList {};
    // A serial is never compared with addresses, nor the other way round.
    QTest::newRow("digits of an address") << "10002"_s << QStringList {};
    QTest::newRow("malformed") << "filler"_s << QStringList {};
}

void TestCliTarget::find()
{
    QFETCH(QString, text);
    QFETCH(QStringList, numbers);

    Plant plant;
    plant.add("  1"_s, "00660511029"_s, "02-4B-52-11-04-DD"_s, "10.0.0.21"_s);
    plant.add("  2"_s, "00660511030"_s, "02-4B-52-11-04-DE"_s, "10.0.0.22"_s);
    plant.add("  3"_s, "00660511031"_s, "02-4B-52-11-04-DF"_s, "10.0.0.27"_s);
    // Module 4 has an empty MAC text, so no MAC row can find it.
    plant.add("  4"_s, "00660511032"_s, QString(), "10.0.0.27"_s);

    QStringList found;
    for (const int i : findTargets(plant.modules, text))
        found.append(plant.modules.at(i).numberText);
    QCOMPARE(found, numbers);
}

QTEST_APPLESS_MAIN(TestCliTarget)
#include "tst_clitarget.moc"
