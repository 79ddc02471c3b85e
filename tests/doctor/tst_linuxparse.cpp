/*
 * Feeds the LinuxParse functions fixed copies of what Linux prints, so each reading is checked
 * without touching /proc, sysfs or the ip tool. The socket tables map a port to socket inodes, and
 * socketInode reads a file-descriptor link. The route table yields the interfaces with a default
 * route, and ip link JSON plus sysfs fields become an interface kind. rp_filter values become a
 * mode, and a main-table route list is searched for the route that wins an address, which is then
 * checked against a sample address inside it.
 */
#include "doctor/linuxparse.h"

#include <QtTest>

// The Linux implementation's readings of /proc and `ip -j -d link`, from
// fixed texts.

namespace {

QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Ports in local_address are hex: 2649 is 9801 and 2648 is 9800. So the first two lines hold 9801
// on two different local addresses, and the third holds 9800.
const QByteArray Udp
    = "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode ref pointer drops\n"
      "  712: 00000000:2649 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 48151 2 0000000000000000 0\n"
      "  713: 0100000A:2649 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 48152 2 0000000000000000 0\n"
      "  714: 00000000:2648 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
      "0 48153 2 0000000000000000 0\n";

// State 0A is listen and 01 is established. Both lines have local port 264A, which is 9802, but
// only the listening socket's inode 777 is wanted.
const QByteArray Tcp
    = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 00000000:264A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 777 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100000A:264A 0200000A:C350 01 00000000:00000000 00:00000000 00000000     0        "
      "0 778 1 0000000000000000 100 0 0 10 0\n";

// An IPv6 table has 32 hex digits per address, so the port must be found after the colon whatever
// the address width. Inode 9999 sits after a non-zero uid.
const QByteArray Udp6
    = "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "   5: 00000000000000000000000000000000:2649 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000  1000        0 9999 2 0000000000000000 0\n";

} // namespace

class TestLinuxParse : public QObject
{
    Q_OBJECT

private slots:
    void sockets();
    void inodeOfLink();
    void defaultRoutes();
    void linkKinds();
    void classify_data();
    void classify();
    void reversePath();
    void returnRoute_data();
    void returnRoute();
};

void TestLinuxParse::sockets()
{
    // Both sockets on 9801 are returned, in file order, whatever local address each is bound to.
    QCOMPARE(LinuxParse::socketInodes(Udp, 9801, false), (QList<quint64> {48151, 48152}));
    QCOMPARE(LinuxParse::socketInodes(Udp, 9800, false), (QList<quint64> {48153}));
    // A port no line holds gives an empty list, as does an empty text below.
    QCOMPARE(LinuxParse::socketInodes(Udp, 9802, false), QList<quint64> {});
    QCOMPARE(LinuxParse::socketInodes(Udp6, 9801, false), QList<quint64> {9999});
    // TCP: the listening socket holds the port, a connection from it does not.
    QCOMPARE(LinuxParse::socketInodes(Tcp, 9802, true), QList<quint64> {777});
    QCOMPARE(LinuxParse::socketInodes(QByteArray(), 9801, false), QList<quint64> {});
}

void TestLinuxParse::inodeOfLink()
{
    // Only a link of the form socket:[n] gives an inode. Anything else gives 0, so 0 means the
    // descriptor is not a socket.
    QCOMPARE(LinuxParse::socketInode("socket:[48151]"_s), quint64(48151));
    QCOMPARE(LinuxParse::socketInode("pipe:[48151]"_s), quint64(0));
    QCOMPARE(LinuxParse::socketInode("/dev/null"_s), quint64(0));
}

void TestLinuxParse::defaultRoutes()
{
    // Columns are tab-separated, and a default route has both Destination and Mask equal to
    // 00000000. Flag 0001 is up and 0002 is gateway, so eth2 with 0002 alone is not up and is left
    // out. pc0's second line is a subnet route.
    const QByteArray routes
        = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          "pc0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
          "pc0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
          "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
          "eth2\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
    // The expected names follow file order.
    QCOMPARE(LinuxParse::defaultRouteInterfaces(routes), (QStringList {"pc0"_s, "eth1"_s}));
}

void TestLinuxParse::linkKinds()
{
    // tap0's info_kind says tun, but the test expects info_data.type, tap, back. eth0 has no
    // linkinfo and gets no entry.
    const QByteArray json = R"([
        {"ifindex": 1, "ifname": "lo", "link_type": "loopback"},
        {"ifindex": 2, "ifname": "pc0", "link_type": "ether", "linkinfo": {"info_kind": "veth"}},
        {"ifindex": 3, "ifname": "tap0", "linkinfo": {"info_kind": "tun", "info_data": {"type": "tap", "pi": false}}},
        {"ifindex": 4, "ifname": "wg0", "link_type": "none", "linkinfo": {"info_kind": "wireguard"}},
        {"ifindex": 5, "ifname": "eth0", "link_type": "ether"}
    ])";
    const QHash<QString, QString> kinds = LinuxParse::linkKinds(json);
    QCOMPARE(kinds.value("pc0"_s), "veth"_s);
    QCOMPARE(kinds.value("tap0"_s), "tap"_s);
    QCOMPARE(kinds.value("wg0"_s), "wireguard"_s);
    QVERIFY(!kinds.contains("eth0"_s));
    // Text that is not JSON gives an empty hash rather than an error.
    QVERIFY(LinuxParse::linkKinds("not json").isEmpty());
}

// Each row is one sysfs reading: the link type number, DEVTYPE, tun_flags, the bridge, device and
// wireless flags, and the kind ip reports. The last three columns are what classify must derive
// from them.
void TestLinuxParse::classify_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("devType");
    QTest::addColumn<QString>("tunFlags");
    QTest::addColumn<bool>("bridge");
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("wireless");
    QTest::addColumn<QString>("ipKind");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("isVirtual");
    QTest::addColumn<bool>("isTunnel");

    QTest::newRow("ethernet adapter") << 1 << QString() << QString() << false << true << false
                                      << QString() << "ethernet"_s << false << false;
    // DEVTYPE wlan with the wireless flag gives wifi, although the type number is the same 1 as
    // ethernet.
    QTest::newRow("wifi adapter") << 1 << "wlan"_s << QString() << false << true << true
                                  << QString() << "wifi"_s << false << false;
    // A kind from ip is used when present: veth has no device and is virtual.
    QTest::newRow("veth") << 1 << QString() << QString() << false << false << false << "veth"_s
                          << "veth"_s << true << false;
    QTest::newRow("bridge") << 1 << "bridge"_s << QString() << true << false << false << "bridge"_s
                            << "bridge"_s << true << false;
    // With no kind from ip, tun_flags decides. 0x1001 is expected to give tun, a virtual tunnel,
    // and 0x1002 to give tap, which is virtual but not a tunnel.
    QTest::newRow("tun from tun_flags") << 65534 << QString() << "0x1001"_s << false << false
                                        << false << QString() << "tun"_s << true << true;
    QTest::newRow("tap from tun_flags") << 1 << QString() << "0x1002"_s << false << false << false
                                        << QString() << "tap"_s << true << false;
    // DEVTYPE alone is enough for wireguard when ip gave no kind.
    QTest::newRow("wireguard without ip") << 65534 << "wireguard"_s << QString() << false << false
                                          << false << QString() << "wireguard"_s << true << true;
    QTest::newRow("ppp") << 512 << QString() << QString() << false << false << false << QString()
                         << "ppp"_s << true << true;
    // Loopback counts as neither virtual nor a tunnel.
    QTest::newRow("loopback") << 772 << QString() << QString() << false << false << false
                              << QString() << "loopback"_s << false << false;
}

void TestLinuxParse::classify()
{
    QFETCH(int, type);
    QFETCH(QString, devType);
    QFETCH(QString, tunFlags);
    QFETCH(bool, bridge);
    QFETCH(bool, device);
    QFETCH(bool, wireless);
    QFETCH(QString, ipKind);
    QFETCH(QString, kind);
    QFETCH(bool, isVirtual);
    QFETCH(bool, isTunnel);

    // Only the fields the row sets are filled in. classify writes its answer into details through
    // the pointer.
    LinuxParse::SysfsLink link;
    link.type = type;
    link.devType = devType;
    link.tunFlags = tunFlags;
    link.isBridge = bridge;
    link.hasDevice = device;
    link.isWireless = wireless;
    link.ipKind = ipKind;
    Platform::InterfaceDetails details;
    LinuxParse::classify(link, &details);
    QCOMPARE(details.kind, kind);
    QCOMPARE(details.isVirtual, isVirtual);
    QCOMPARE(details.isTunnel, isTunnel);
}

void TestLinuxParse::reversePath()
{
    using Mode = Platform::ReversePathFilter;
    // Each argument is an rp_filter value: 0 off, 1 strict, 2 loose. The first is the interface's
    // setting and the second the all setting, as the case below shows.
    QCOMPARE(LinuxParse::reversePathMode(0, 0), Mode::Off);
    QCOMPARE(LinuxParse::reversePathMode(0, 1), Mode::Strict);
    QCOMPARE(LinuxParse::reversePathMode(2, 0), Mode::Loose);
    // The higher value counts: strict on the interface, loose for all.
    QCOMPARE(LinuxParse::reversePathMode(1, 2), Mode::Loose);
    // 7 is not one of the known modes, so the answer is NotChecked rather than a guess.
    QCOMPARE(LinuxParse::reversePathMode(0, 7), Mode::NotChecked);
}

void TestLinuxParse::returnRoute_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("route"); // the one that wins, as ip shows it; empty: none

    // `ip -j -4 route show table main`, as iproute2 6.1 prints it.
    const QByteArray specific
        = R"([{"dst":"default","dev":"pc0","scope":"link","flags":[]},{"dst":"10.0.0.0/24","dev":"pc0","protocol":"kernel","scope":"link","prefsrc":"10.0.0.1","flags":[]},{"dst":"10.2.0.0/24","dev":"pcb","protocol":"kernel","scope":"link","prefsrc":"10.2.0.1","flags":[]},{"dst":"192.168.5.0/24","dev":"pcb","scope":"link","flags":[]}])";
    // Two defaults with metrics 200 and 100, an unreachable route with no device, and a connected
    // subnet.
    const QByteArray metrics
        = R"([{"dst":"default","dev":"pc0","scope":"link","metric":200,"flags":[]},{"dst":"default","gateway":"10.2.0.254","dev":"pcb","metric":100,"flags":[]},{"type":"unreachable","dst":"172.16.0.0/12","flags":[]},{"dst":"10.0.0.0/24","dev":"pc0","protocol":"kernel","scope":"link","prefsrc":"10.0.0.1","flags":[]}])";
    QTest::newRow("the more specific route") << specific << "192.168.5.7"_s
                                             << "192.168.5.0/24 dev pcb"_s;
    QTest::newRow("the default for the rest") << specific << "8.8.8.8"_s
                                              << "default dev pc0"_s;
    QTest::newRow("the connected subnet") << specific << "10.0.0.11"_s
                                          << "10.0.0.0/24 dev pc0"_s;
    // Both defaults match. Metric 100 beats 200, and the text shows the gateway and the metric as
    // ip prints them.
    QTest::newRow("the lower metric") << metrics << "192.168.5.7"_s
                                      << "default via 10.2.0.254 dev pcb metric 100"_s;
    // With no default, an address outside every destination gives a negative index.
    QTest::newRow("no route") << QByteArray(R"([{"dst":"10.0.0.0/24","dev":"pc0","flags":[]}])")
                              << "192.168.5.7"_s << QString();
}

void TestLinuxParse::returnRoute()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, address);
    QFETCH(QString, route);
    // routes turns the JSON into a list, and winningRoute returns the index of the winner, or a
    // negative value when none matches.
    const QList<LinuxParse::Route> table = LinuxParse::routes(json);
    const int wins = LinuxParse::winningRoute(table, QHostAddress(address));
    QCOMPARE(wins < 0 ? QString() : table.at(wins).text(), route);
    if (wins < 0)
        return;
    // The address the check asks the kernel about for that route is one the
    // route really wins.
    const QHostAddress sample = LinuxParse::sampleAddress(table, wins);
    QVERIFY(!sample.isNull());
    QCOMPARE(table.at(LinuxParse::winningRoute(table, sample)).destination,
             table.at(wins).destination);
}

QTEST_APPLESS_MAIN(TestLinuxParse)
#include "tst_linuxparse.moc"
