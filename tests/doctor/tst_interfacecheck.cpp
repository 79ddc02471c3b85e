/*
 * Runs checkInterfaces and the empty-scan helpers on hand-built InterfaceSnapshot lists, so each
 * row fixes which interfaces are scanned and which findings come out. The helpers entry, nic and
 * loopback turn a few words into a snapshot with addresses, state and platform details. The data
 * functions build rows from those snapshots, and the test functions compare the results. findings
 * writes each Finding as "subject kind severity" so a row can list them in order. storedChoice
 * looks only at the last finding, and emptyScan checks both the cause and the start of the
 * one-line message.
 */
#include "doctor/emptyscan.h"
#include "doctor/interfacecheck.h"

#include <QtTest>

// Which interfaces a scan uses and what is said about each, from fixed
// snapshots: no sockets, no system.

namespace {

// Builds the QString from the literal's UTF-8 bytes, passing the length the compiler supplies.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

QNetworkAddressEntry entry(const QString &ip, int prefix, bool broadcast = true)
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(ip));
    e.setPrefixLength(prefix);
    if (broadcast)
        e.setBroadcast(QHostAddress(QHostAddress(ip).toIPv4Address() | (0xffffffffu >> prefix)));
    return e;
}

// name, hardware address, state and addresses in a few words:
// "up", "down", "nolink" (up, no carrier), "lo"; kind as the platform says.
InterfaceSnapshot nic(const QString &name, const QString &state,
                      const QList<QNetworkAddressEntry> &ipv4 = {},
                      const QString &kind = "ethernet"_s, const QString &mac = QString())
{
    InterfaceSnapshot s;
    s.name = name;
    s.hardwareAddress = mac;
    s.loopback = state == "lo"_s;
    // Only "down" clears up, so "nolink" counts as up. By the next line it is not running.
    s.up = state != "down"_s;
    s.running = state == "up"_s || state == "lo"_s;
    s.ipv4 = ipv4;
    // checked marks the details as filled in. admin is not set here; the switched-off row in
    // emptyScan_data sets it on a copy.
    s.details.checked = true;
    s.details.kind = s.loopback ? "loopback"_s : kind;
    // Virtual and tunnel are judged from the kind passed in: veth, bridge and wireguard are
    // virtual, while wireguard and tun are tunnels. So a tun is a tunnel that is not virtual, and
    // a plain ethernet is neither.
    s.details.isVirtual = kind == "veth"_s || kind == "bridge"_s || kind == "wireguard"_s;
    s.details.isTunnel = kind == "wireguard"_s || kind == "tun"_s;
    // Carrier follows running: "up" and "lo" give CarrierPresent and "nolink" gives NoCarrier. A
    // down interface is then overwritten to CarrierUnknown.
    s.details.carrier = s.running ? Platform::InterfaceDetails::CarrierPresent
                                  : Platform::InterfaceDetails::NoCarrier;
    if (!s.up)
        s.details.carrier = Platform::InterfaceDetails::CarrierUnknown;
    return s;
}

// Lets ' '_L1 stand for QLatin1Char(' ') when the finding strings are joined and when the message
// is checked for newlines.
QLatin1Char operator""_L1(char c)
{
    return QLatin1Char(c);
}

InterfaceSnapshot loopback()
{
    return nic("lo"_s, "lo"_s, {entry("127.0.0.1"_s, 8, false)});
}

} // namespace

// Registers the snapshot list so QTest can carry it in a data column.
Q_DECLARE_METATYPE(QList<InterfaceSnapshot>)

class TestInterfaceCheck : public QObject
{
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
    void storedChoice_data();
    void storedChoice();
    void emptyScan_data();
    void emptyScan();
};

void TestInterfaceCheck::findings_data()
{
    QTest::addColumn<QList<InterfaceSnapshot>>("interfaces");
    QTest::addColumn<QStringList>("requested");
    // "subject kind severity" for each finding, in order
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("scanned");

    // pc0 is a veth, so it is virtual. The rows show a virtual-interface finding for it only where
    // a second interface is scanned too, and none when it is scanned alone.
    const InterfaceSnapshot pc0 = nic("pc0"_s, "up"_s, {entry("10.0.0.1"_s, 24)}, "veth"_s);

    QTest::newRow("one usable interface")
        << QList<InterfaceSnapshot> {loopback(), pc0} << QStringList {}
        << QStringList {"lo interface-ignored info"_s, "pc0 interface-usable ok"_s,
                        "scan scan-interfaces info"_s}
        << QStringList {"pc0"_s};
    // Without IPv4 the same interface gets a warning when nothing else is usable, and only info
    // beside pc0. In both cases it is not scanned.
    QTest::newRow("an interface without IPv4, alone")
        << QList<InterfaceSnapshot> {loopback(), nic("pc0"_s, "up"_s)} << QStringList {}
        << QStringList {"lo interface-ignored info"_s, "pc0 no-ipv4 warning"_s,
                        "scan no-usable-interface blocking"_s}
        << QStringList {};
    QTest::newRow("an interface without IPv4 beside a usable one")
        << QList<InterfaceSnapshot> {pc0, nic("eth1"_s, "up"_s)} << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s, "eth1 no-ipv4 info"_s,
                        "scan scan-interfaces info"_s}
        << QStringList {"pc0"_s};
    // A down interface is not scanned, even with an address. Each row that scans nothing ends with
    // the blocking no-usable-interface finding.
    QTest::newRow("a down interface, alone")
        << QList<InterfaceSnapshot> {nic("pc0"_s, "down"_s, {entry("10.0.0.1"_s, 24)})}
        << QStringList {}
        << QStringList {"pc0 interface-down warning"_s, "scan no-usable-interface blocking"_s}
        << QStringList {};
    // Without carrier the interface is still scanned. The missing link is blocking when it is the
    // only interface, and only a warning when another one has link.
    QTest::newRow("no link on the only interface")
        << QList<InterfaceSnapshot> {nic("pc0"_s, "nolink"_s, {entry("10.0.0.1"_s, 24)})}
        << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s, "pc0 no-link blocking"_s,
                        "scan scan-interfaces info"_s}
        << QStringList {"pc0"_s};
    QTest::newRow("no link on one of two")
        << QList<InterfaceSnapshot> {pc0, nic("eth1"_s, "nolink"_s, {entry("10.5.0.1"_s, 24)})}
        << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s,   "pc0 virtual-interface info"_s,
                        "eth1 interface-usable ok"_s,  "eth1 no-link warning"_s,
                        "scan scan-interfaces info"_s, "scan stored-choice info"_s}
        << QStringList {"pc0"_s, "eth1"_s};
    QTest::newRow("self-assigned address")
        << QList<InterfaceSnapshot> {nic("pc0"_s, "up"_s, {entry("169.254.7.9"_s, 16)})}
        << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s, "pc0 self-assigned warning"_s,
                        "scan scan-interfaces info"_s}
        << QStringList {"pc0"_s};
    // A tun with a broadcast address is scanned. Its virtual-interface finding is a warning, where
    // the bridge's below is info.
    QTest::newRow("a tunnel with a broadcast address is scanned, with a warning")
        << QList<InterfaceSnapshot> {pc0, nic("tun0"_s, "up"_s, {entry("10.8.0.2"_s, 24)}, "tun"_s)}
        << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s,   "pc0 virtual-interface info"_s,
                        "tun0 interface-usable ok"_s,  "tun0 virtual-interface warning"_s,
                        "scan scan-interfaces info"_s, "scan stored-choice info"_s}
        << QStringList {"pc0"_s, "tun0"_s};
    // With prefix 32 and no broadcast address, the WireGuard interface gets only an info finding
    // and is not scanned.
    QTest::newRow("a point-to-point VPN is left out")
        << QList<InterfaceSnapshot> {pc0,
                                     nic("wg0"_s, "up"_s, {entry("10.9.0.2"_s, 32, false)},
                                         "wireguard"_s)}
        << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s, "wg0 no-broadcast info"_s,
                        "scan scan-interfaces info"_s}
        << QStringList {"pc0"_s};
    QTest::newRow("a second virtual interface is named as such")
        << QList<InterfaceSnapshot> {pc0,
                                     nic("virbr0"_s, "up"_s, {entry("192.168.122.1"_s, 24)},
                                         "bridge"_s)}
        << QStringList {}
        << QStringList {"pc0 interface-usable ok"_s,    "pc0 virtual-interface info"_s,
                        "virbr0 interface-usable ok"_s, "virbr0 virtual-interface info"_s,
                        "scan scan-interfaces info"_s,  "scan stored-choice info"_s}
        << QStringList {"pc0"_s, "virbr0"_s};
    // Naming eth1 limits both the findings and the scan to it: loopback and pc0 get no finding at
    // all.
    QTest::newRow("a named interface only")
        << QList<InterfaceSnapshot> {loopback(), pc0,
                                     nic("eth1"_s, "up"_s, {entry("10.5.0.1"_s, 24)})}
        << QStringList {"eth1"_s}
        << QStringList {"eth1 interface-usable ok"_s, "scan scan-interfaces info"_s}
        << QStringList {"eth1"_s};
    QTest::newRow("a named interface that cannot be used")
        << QList<InterfaceSnapshot> {pc0, nic("eth1"_s, "up"_s)} << QStringList {"eth1"_s}
        << QStringList {"eth1 no-ipv4 warning"_s, "scan no-usable-interface blocking"_s}
        << QStringList {};
    // A requested name with no matching snapshot gets its own blocking finding under that name.
    QTest::newRow("a name that is no interface")
        << QList<InterfaceSnapshot> {pc0} << QStringList {"eth9"_s}
        << QStringList {"eth9 unknown-interface blocking"_s, "scan no-usable-interface blocking"_s}
        << QStringList {};
}

void TestInterfaceCheck::findings()
{
    QFETCH(QList<InterfaceSnapshot>, interfaces);
    QFETCH(QStringList, requested);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, scanned);

    // StoredChoice() means nothing is stored. Even so, the rows with two scanned interfaces end
    // with a stored-choice finding.
    const InterfacePlan plan = checkInterfaces(interfaces, requested, StoredChoice());
    QStringList got;
    for (const Finding &f : plan.findings)
        got << f.subject + ' '_L1 + kindName(f.kind) + ' '_L1 + severityName(f.severity);
    QCOMPARE(got, expected);
    QStringList names;
    for (const InterfaceSnapshot &s : plan.scanInterfaces)
        names << s.name;
    QCOMPARE(names, scanned);
}

// present says whether any choice was stored, and stored lists hardware addresses. expected is a
// piece of the last finding's text.
void TestInterfaceCheck::storedChoice_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing stored")
        << false << QStringList {} << "2 interfaces are usable and no choice is stored"_s;
    QTest::newRow("one of two stored")
        << true << QStringList {"02:00:00:00:00:02"_s} << "ticks the stored choice: b."_s;
    // The stored address matches neither adapter, so the finding names none of them, which differs
    // from the empty-store wording.
    QTest::newRow("stored, but for adapters that are gone")
        << true << QStringList {"02:00:00:00:00:09"_s} << "names none of them"_s;
}

void TestInterfaceCheck::storedChoice()
{
    QFETCH(bool, present);
    QFETCH(QStringList, stored);
    QFETCH(QString, expected);

    // Two usable interfaces with fixed hardware addresses, so the stored list can pick b by its
    // MAC alone.
    const QList<InterfaceSnapshot> two
        = {nic("a"_s, "up"_s, {entry("10.1.0.1"_s, 24)}, "ethernet"_s, "02:00:00:00:00:01"_s),
           nic("b"_s, "up"_s, {entry("10.2.0.1"_s, 24)}, "ethernet"_s, "02:00:00:00:00:02"_s)};
    const InterfacePlan plan = checkInterfaces(two, {}, StoredChoice {present, stored});
    // The stored-choice finding comes last, after both interfaces' findings and the scan finding.
    QCOMPARE(plan.findings.last().kind, Finding::StoredChoice);
    QVERIFY2(plan.findings.last().what.contains(expected), qPrintable(plan.findings.last().what));
    // The choice is the window's: the check scans on both all the same.
    QCOMPARE(plan.scanInterfaces.size(), 2);
}

void TestInterfaceCheck::emptyScan_data()
{
    QTest::addColumn<QList<InterfaceSnapshot>>("chosen");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<InterfaceSnapshot>>("all"); // every interface; empty: the chosen

    const InterfaceSnapshot pc0 = nic("pc0"_s, "up"_s, {entry("10.0.0.1"_s, 24)});
    const InterfaceSnapshot eth1 = nic("eth1"_s, "nolink"_s, {entry("10.5.0.1"_s, 24)});
    QTest::newRow("nothing chosen")
        << QList<InterfaceSnapshot> {} << false << int(EmptyScanCause::NoUsableInterface)
        << "Nothing found: no usable network interface"_s << QList<InterfaceSnapshot> {};
    // A chosen interface without IPv4 counts as no usable interface, and that cause wins over the
    // taken port.
    QTest::newRow("the chosen one lost its address, the port is taken as well")
        << QList<InterfaceSnapshot> {nic("pc0"_s, "up"_s)} << true
        << int(EmptyScanCause::NoUsableInterface) << "Nothing found: no usable network interface"_s
        << QList<InterfaceSnapshot> {};
    // With a usable interface chosen, the taken port becomes the cause, and the message names UDP
    // port 9801.
    QTest::newRow("port taken") << QList<InterfaceSnapshot> {pc0} << true
                                << int(EmptyScanCause::PortTaken)
                                << "Nothing found: UDP port 9801 is taken by another program"_s
                                << QList<InterfaceSnapshot> {};
    QTest::newRow("no link") << QList<InterfaceSnapshot> {eth1} << false
                             << int(EmptyScanCause::NoLink)
                             << "Nothing found: no link on eth1 (cable unplugged?)"_s
                             << QList<InterfaceSnapshot> {};
    // One interface with carrier is enough: the cause moves from NoLink to NoAnswer, and the
    // message lists every chosen interface in order.
    QTest::newRow("one with link is enough to wait for answers")
        << QList<InterfaceSnapshot> {pc0, eth1} << false << int(EmptyScanCause::NoAnswer)
        << "Nothing found: no module answered on pc0, eth1"_s << QList<InterfaceSnapshot> {};

    // Qt reports the operational state: switched on with no cable reads as
    // down, so the window never chose it; every interface tells.
    InterfaceSnapshot unplugged = nic("pc0"_s, "down"_s, {entry("10.0.0.1"_s, 24)});
    // The same snapshot with the platform's admin state set to down; only that field tells it
    // apart from unplugged.
    InterfaceSnapshot switchedOff = unplugged;
    switchedOff.details.admin = Platform::InterfaceDetails::AdminDown;
    // With nothing chosen, all is searched. The down pc0 that has an address is named as having no
    // link, while loopback and the address-less eth2 come before or after nothing in the message.
    QTest::newRow("unplugged, so never chosen")
        << QList<InterfaceSnapshot> {} << false << int(EmptyScanCause::NoLink)
        << "Nothing found: no link on pc0 (cable unplugged?)"_s
        << QList<InterfaceSnapshot> {loopback(), unplugged, nic("eth2"_s, "down"_s)};
    // An admin-down interface is not taken for an unplugged one, so the cause falls back to
    // NoUsableInterface.
    QTest::newRow("switched off, as the platform tells")
        << QList<InterfaceSnapshot> {} << false << int(EmptyScanCause::NoUsableInterface)
        << "Nothing found: no usable network interface"_s
        << QList<InterfaceSnapshot> {loopback(), switchedOff};
}

void TestInterfaceCheck::emptyScan()
{
    QFETCH(QList<InterfaceSnapshot>, chosen);
    QFETCH(bool, portTaken);
    QFETCH(int, cause);
    QFETCH(QString, message);
    QFETCH(QList<InterfaceSnapshot>, all);
    // The cause enum is compared as an int to match the data column.
    QCOMPARE(int(emptyScanCause(chosen, portTaken, all)), cause);
    const QString line = emptyScanMessage(chosen, portTaken, all);
    // Only the start of the message is fixed, so it may carry more text after it, but it must stay
    // on one line.
    QVERIFY2(line.startsWith(message), qPrintable(line));
    QVERIFY(!line.contains('\n'_L1));
}

// Runs without an application object, since no test here needs an event loop.
QTEST_APPLESS_MAIN(TestInterfaceCheck)
#include "tst_interfacecheck.moc"
