#include "engine/addressuse.h"
#include "engine/diagnosis.h"
#include "protocol/nx4data.h"

#include <QtTest>

// The one finding each row shows: a table of scans against the severity and
// tool tip diagnose() gives each record, for a PC whose only subnet is
// 10.0.0.0/24. No window, no socket.

namespace {

// Turns a narrow literal into a QString read as UTF-8, using the literal's own length.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Plugged and Slot end in a newline because rows append further text after them, such as
// "Temperature error\n" or "Hex Value: 40".
const QString Plugged = "Check that the CPU is plugged correctly and check Power Module LEDs. If "
                        "both are green the CPU, otherwise the Power Module may be broken.\n"_s;
const QString Slot = "Check CPU Slot. The CPU may only be plugged into the first two slots!\n"_s;
const QString Dhcp = "Warning! The CPU can't connect to a DHCP Server!"_s;
const QString SbTwice
    = "Warning! IP Address not unique. The Servicebus (IP-SB) is used in another device!"_s;
const QString SbIsAs = "Error! IP Address not unique. The Servicebus (IP-SB) and the Protocol IP "
                       "(IP-AS) are the same!\nYou must change one of them or the device may "
                       "become unreachable!"_s;
const QString AsTwice
    = "Warning! IP Address not unique. The Protocol IP (IP-AS) is used in another device!"_s;
const QString Outside = "The Servicebus IP is outside your subnet. You may not be able to access "
                        "the device's website"_s;

// One record of a scan, written "key=value,key=value": ip, dhcp, proto,
// asip (protocol IP), err (error code, hex), update (1: software update).
ModuleSnapshot recordFrom(const QString &description)
{
    ModuleSnapshot module;
    ModuleSnapshot *record = &module;
    // Every record starts with DHCP set to "Disable", the value the rows treat as off, unless a
    // dhcp key overrides it.
    record->address.dhcp = "Disable"_s;
    // Keys are applied in the order written, and the order matters: asip is copied to
    // ethernetProtocolIp only if proto has already been read, so proto must come first.
    for (const QString &pair : description.split(QLatin1Char(','))) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        const QString value = pair.section(QLatin1Char('='), 1);
        if (key == "ip"_s) {
            record->address.ipAddress = QHostAddress(value);
        } else if (key == "dhcp"_s) {
            record->address.dhcp = value;
        } else if (key == "proto"_s) {
            record->protocolNumber = value.toInt();
        } else if (key == "asip"_s) {
            record->protocolIp = value;
            if (isEthernetProtocol(record->protocolNumber))
                record->address.ethernetProtocolIp = value;
        } else if (key == "err"_s) {
            // err is read as hex, so "err=81" stores 0x81 and "err=180" stores 0x180; a value that
            // fails to parse stores 0.
            record->errorCode = int(value.toUInt(nullptr, 16));
        } else if (key == "update"_s) {
            record->swUpdateRunning = value == "1"_s;
        } else {
            // An unknown key aborts the run, so a mistyped row cannot pass quietly.
            qFatal("unknown key %s", qPrintable(key));
        }
    }
    return module;
}

// Maps the words of the severity column; "none" and any unrecognised word fall through to
// Severity::None.
Severity severityNamed(const QString &name)
{
    if (name == "error"_s)
        return Severity::Error;
    if (name == "warning"_s)
        return Severity::Warning;
    if (name == "outside"_s)
        return Severity::OutsideSubnet;
    return Severity::None;
}

QList<QNetworkAddressEntry> pcSubnet()
{
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress("10.0.0.1"_s));
    entry.setPrefixLength(24);
    return {entry};
}

} // namespace

class TestDiagnosis : public QObject
{
    Q_OBJECT

private slots:
    void diagnose_data();
    void diagnose();
    void withoutIndexTheRecordsAreAsked();
    void subnet_data();
    void subnet();
    void noSubnetsRead();
};

void TestDiagnosis::diagnose_data()
{
    QTest::addColumn<QStringList>("records"); // the scan, in reception order
    QTest::addColumn<bool>("serviceMode");
    QTest::addColumn<QStringList>("severities"); // per record: none error warning outside
    QTest::addColumn<QStringList>("texts"); // per record

    // These four names are only aliases for the column words none, error, warning and outside.
    const QString white = "none"_s, red = "error"_s, yellow = "warning"_s, gray = "outside"_s;

    QTest::newRow("nothing to report")
        << QStringList {"ip=10.0.0.5"_s} << false << QStringList {white} << QStringList {QString()};
    // Code 0x81 is expected to give the plug-in text followed by a temperature line; 0x180 gives
    // the plug-in text alone.
    QTest::newRow("0x81: red, plug-in and temperature")
        << QStringList {"ip=10.0.0.5,err=81"_s} << false << QStringList {red}
        << QStringList {Plugged + "Temperature error\n"_s};
    QTest::newRow("0x180: red, plug-in only") << QStringList {"ip=10.0.0.5,err=180"_s} << false
                                              << QStringList {red} << QStringList {Plugged};
    QTest::newRow("0x204: internal error only")
        << QStringList {"ip=10.0.0.5,err=204"_s} << false << QStringList {red}
        << QStringList {"Internal CPU Error. Please restart the System!\n If the error still "
                        "occurs you have to make a firmware update!\n"_s};
    // While a software update runs, code 3 has its own text, and code 7 gets an "Unknown Error 7"
    // text naming the code.
    QTest::newRow("update running, code 3")
        << QStringList {"ip=10.0.0.5,err=3,update=1"_s} << false << QStringList {red}
        << QStringList {"File system is corrupt! Please load a valid firmware File!"_s};
    QTest::newRow("update running, code 7")
        << QStringList {"ip=10.0.0.5,err=7,update=1"_s} << false << QStringList {red}
        << QStringList {"Unknown Error 7 occurred! Please load a valid firmware File!"_s};
    // In service mode the raw code is appended in hex after the text; with no error, nothing is
    // added.
    QTest::newRow("service mode: hex value follows")
        << QStringList {"ip=10.0.0.5,err=40"_s} << true << QStringList {red}
        << QStringList {Slot + "Hex Value: 40"_s};
    QTest::newRow("service mode, no error: nothing added")
        << QStringList {"ip=10.0.0.5"_s} << true << QStringList {white} << QStringList {QString()};
    // The first record has a device error, a shared IP-SB, an IP-AS equal to its IP-SB and an
    // address outside the subnet, yet only the error shows. The second record shares the IP and
    // shows the duplicate.
    QTest::newRow("device error wins over everything")
        << QStringList {"ip=192.168.7.7,err=40,proto=4,asip=192.168.7.7"_s, "ip=192.168.7.7"_s}
        << false << QStringList {red, yellow} << QStringList {Slot, SbTwice};

    // Both records share an address and have DHCP on, and both report the DHCP failure rather than
    // the duplicate.
    QTest::newRow("DHCP failure wins over a duplicate")
        << QStringList {"ip=169.254.1.1,dhcp=Enable"_s, "ip=169.254.1.1,dhcp=Enable"_s} << false
        << QStringList {yellow, yellow} << QStringList {Dhcp, Dhcp};
    // "xnablex" counts as DHCP on because it contains "nable". "ENABLE" does not match, so that
    // record reports the shared IP-SB instead.
    QTest::newRow("DHCP text: 'nable' anywhere, case-sensitive")
        << QStringList {"ip=169.254.1.1,dhcp=xnablex"_s, "ip=169.254.1.1,dhcp=ENABLE"_s} << false
        << QStringList {yellow, yellow} << QStringList {Dhcp, SbTwice};
    QTest::newRow("DHCP off at the fallback address: outside the subnet")
        << QStringList {"ip=169.254.1.1,dhcp=Disable"_s} << false << QStringList {gray}
        << QStringList {Outside};

    QTest::newRow("both duplicates yellow")
        << QStringList {"ip=10.0.0.7"_s, "ip=10.0.0.8"_s, "ip=10.0.0.7"_s} << false
        << QStringList {yellow, white, yellow} << QStringList {SbTwice, QString(), SbTwice};
    // An IP-AS equal to the record's own IP-SB is an error, red, and is not reported as a mere
    // duplicate.
    QTest::newRow("Profinet IP-AS equal to IP-SB: red, not yellow")
        << QStringList {"ip=10.0.0.9,proto=4,asip=10.0.0.9"_s} << false << QStringList {red}
        << QStringList {SbIsAs};
    // The first record's IP-AS matches the second record's IP-SB. The first gets the IP-AS warning
    // and the second the IP-SB one.
    QTest::newRow("IP-AS used as another's IP-SB")
        << QStringList {"ip=10.0.0.9,proto=6,asip=10.0.0.20"_s, "ip=10.0.0.20"_s} << false
        << QStringList {yellow, yellow} << QStringList {AsTwice, SbTwice};
    QTest::newRow("two equal IP-AS")
        << QStringList {"ip=10.0.0.9,proto=7,asip=10.0.0.99"_s,
                        "ip=10.0.0.10,proto=4,asip=10.0.0.99"_s}
        << false << QStringList {yellow, yellow} << QStringList {AsTwice, AsTwice};
    // With protocol 2, the rows expect nothing to be raised: not for an IP-AS matching another
    // record's IP-SB, and not for an IP-AS equal to the record's own IP-SB.
    QTest::newRow("protocol 2 raises nothing")
        << QStringList {"ip=10.0.0.9,proto=2,asip=10.0.0.20"_s, "ip=10.0.0.20"_s,
                        "ip=10.0.0.21,proto=2,asip=10.0.0.21"_s}
        << false << QStringList {white, white, white}
        << QStringList {QString(), QString(), QString()};
    // A protocol number without an asip key sets no IP-AS, so the two records do not clash.
    QTest::newRow("Ethernet protocol without IP-AS")
        << QStringList {"ip=10.0.0.9,proto=4"_s, "ip=10.0.0.10,proto=4"_s} << false
        << QStringList {white, white} << QStringList {QString(), QString()};

    QTest::newRow("gray outside the subnets")
        << QStringList {"ip=192.168.10.40"_s, "ip=10.0.1.1"_s, "ip=10.0.0.255"_s} << false
        << QStringList {gray, gray, white} << QStringList {Outside, Outside, QString()};
    // Two records sharing an IP outside the subnet show the duplicate warning, not the
    // outside-subnet note.
    QTest::newRow("a warning wins over the subnet")
        << QStringList {"ip=192.168.10.40"_s, "ip=192.168.10.40"_s} << false
        << QStringList {yellow, yellow} << QStringList {SbTwice, SbTwice};
}

void TestDiagnosis::diagnose()
{
    QFETCH(QStringList, records);
    QFETCH(bool, serviceMode);
    QFETCH(QStringList, severities);
    QFETCH(QStringList, texts);

    // Each a module of its own, as a scan lists them: another key.
    QVector<ModuleSnapshot> scan;
    for (const QString &description : records) {
        scan.append(recordFrom(description));
        // Serials count up from 1 and are padded to 11 digits ("00000000001", "00000000002", ...),
        // so every record is a module of its own even when the rest of its record is equal.
        scan.last().address.serialNo
            = QString::number(scan.size()).rightJustified(11, QLatin1Char('0'));
    }

    // One AddressUse covers the whole scan and is built before any diagnosis, so each record is
    // judged against all the others, later ones included.
    const AddressUse use(scan);
    for (int i = 0; i < scan.size(); ++i) {
        // The leading :: selects the free diagnose(), which the slot of the same name would
        // otherwise hide.
        const Diagnosis found = ::diagnose(scan.at(i), use, pcSubnet(), serviceMode);
        QCOMPARE(found.severity, severityNamed(severities.at(i)));
        QCOMPARE(found.toolTip, texts.at(i));
    }
}

// A module the index does not cover (a copy held elsewhere, the dialog's
// after a change, say) is judged against the index's list, with the same
// answer: another module is one with another key, so the module's own
// earlier state in the list is no conflict.
void TestDiagnosis::withoutIndexTheRecordsAreAsked()
{
    QVector<ModuleSnapshot> scan {recordFrom("ip=10.0.0.7"_s), recordFrom("ip=10.0.0.8"_s)};
    scan[0].address.serialNo = "00000000001"_s;
    scan[1].address.serialNo = "00000000002"_s;
    const AddressUse use(scan);

    ModuleSnapshot moved = scan.at(1);
    moved.address.ipAddress = QHostAddress("10.0.0.7"_s);
    Diagnosis found = ::diagnose(moved, use, pcSubnet(), false);
    QCOMPARE(found.severity, Severity::Warning);
    QCOMPARE(found.toolTip, SbTwice);

    moved = scan.at(0);
    moved.address.ipAddress = QHostAddress("10.0.0.9"_s);
    found = ::diagnose(moved, use, pcSubnet(), false);
    QCOMPARE(found.severity, Severity::None);
    moved.address.ipAddress = QHostAddress("10.0.0.8"_s);
    found = ::diagnose(moved, use, pcSubnet(), false);
    QCOMPARE(found.toolTip, SbTwice);
}

void TestDiagnosis::subnet_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("inSubnet");

    QTest::newRow("the PC itself") << "10.0.0.1"_s << true;
    QTest::newRow("a module in the subnet") << "10.0.0.200"_s << true;
    // The network address itself counts as inside, as does the PC's own address.
    QTest::newRow("network address") << "10.0.0.0"_s << true;
    QTest::newRow("next subnet") << "10.0.1.1"_s << false;
    QTest::newRow("another network") << "10.1.0.1"_s << false;
    // A null address is expected to be in no subnet.
    QTest::newRow("null") << QString() << false;
}

void TestDiagnosis::subnet()
{
    QFETCH(QString, address);
    QFETCH(bool, inSubnet);
    QCOMPARE(isInSubnets(QHostAddress(address), pcSubnet()), inSubnet);
}

// What readPcSubnets gives when nothing usable is there: one null entry,
// which no address is in.
void TestDiagnosis::noSubnetsRead()
{
    const QList<QNetworkAddressEntry> none = readPcSubnets({});
    QCOMPARE(none.size(), 1);
    QVERIFY(!isInSubnets(QHostAddress("10.0.0.1"_s), none));
    // Not even a null address matches the null entry.
    QVERIFY(!isInSubnets(QHostAddress(), none));
}

QTEST_APPLESS_MAIN(TestDiagnosis)
#include "tst_diagnosis.moc"
