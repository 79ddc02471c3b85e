/*
 * Checks the scan analysis functions answersPerInterface, modulesOutsideSubnets, freeAddressFor,
 * duplicateIpSb and answeringOnOneInterfaceOnly by giving them hand-built answers and interfaces
 * and comparing the findings they return. Helpers in the anonymous namespace build the inputs.
 * Each answer is a ModuleSnapshot holding the interface it arrived on, a serial, an IP and a mask.
 * Each interface is an InterfaceSnapshot that is up and running and has one IPv4 entry, so a test
 * can state a network in a line or two. Each data-driven slot pairs a _data function, which adds
 * columns and rows, with a body that fetches them; the declared metatypes let the list types
 * travel through those columns.
 */
#include "doctor/scananalysis.h"

#include <QtTest>

// What the answers of a test scan tell: pure functions over the answers and
// the interfaces, no sockets.

namespace {

// Turns a narrow literal into a QString read as UTF-8, passing the literal's length so the text is
// not scanned for its end.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Builds one answer as a scan would record it. The mask defaults to /24, so tests spell it out
// only for other prefixes.
ModuleSnapshot answer(const QString &interfaceName, const QString &serial, const QString &ip,
                      const QString &mask = "255.255.255.0"_s)
{
    ModuleSnapshot a;
    a.interfaceName = interfaceName;
    a.address.serialNo = serial;
    a.address.ipAddress = QHostAddress(ip);
    a.address.netMask = QHostAddress(mask);
    return a;
}

// Builds an interface that is up and running with a single IPv4 entry, so the prefix given here is
// the only subnet the analysis sees on it.
InterfaceSnapshot interface(const QString &name, const QString &address, int prefix = 24)
{
    InterfaceSnapshot s;
    s.name = name;
    s.up = s.running = true;
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(address));
    entry.setPrefixLength(prefix);
    s.ipv4 << entry;
    return s;
}

// Keeps the findings' order, so comparing against an expected list checks both which kinds were
// found and the order they come in.
QList<Finding::Kind> kinds(const QList<Finding> &findings)
{
    QList<Finding::Kind> list;
    for (const Finding &f : findings)
        list << f.kind;
    return list;
}

// Wraps one char as QLatin1Char, used below as a join separator and to assemble the compared
// strings.
QLatin1Char operator""_L1(char c)
{
    return QLatin1Char(c);
}

} // namespace

// QTest::addColumn and QFETCH can carry only types known to the meta-type system, so each list
// type used as a column is declared here.
Q_DECLARE_METATYPE(QList<ModuleSnapshot>)
Q_DECLARE_METATYPE(QList<InterfaceSnapshot>)
Q_DECLARE_METATYPE(QList<Finding::Kind>)

class TestScanAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void perInterface_data();
    void perInterface();
    void outsideSubnet();
    void outsideSubnetGroupsBySubnet();
    void freeAddress_data();
    void freeAddress();
    void duplicates();
    void oneInterfaceOnly_data();
    void oneInterfaceOnly();
};

void TestScanAnalysis::perInterface_data()
{
    QTest::addColumn<QList<ModuleSnapshot>>("answers");
    QTest::addColumn<QList<InterfaceSnapshot>>("scanned");
    QTest::addColumn<QList<Finding::Kind>>("expected");
    QTest::addColumn<QString>("subjects");

    const QList<InterfaceSnapshot> two
        = {interface("a"_s, "10.1.0.1"_s), interface("b"_s, "10.2.0.1"_s)};
    // With no answers at all, the test expects one NoAnswer finding with the subject "scan", not
    // one finding per interface.
    QTest::newRow("no answer at all")
        << QList<ModuleSnapshot> {} << two << QList<Finding::Kind> {Finding::NoAnswer} << "scan"_s;
    QTest::newRow("answers on both")
        << QList<ModuleSnapshot> {answer("a"_s, "1"_s, "10.1.0.5"_s),
                                  answer("b"_s, "2"_s, "10.2.0.5"_s)}
        << two << QList<Finding::Kind> {Finding::AnswersOnInterface, Finding::AnswersOnInterface}
        << "a,b"_s;
    // Both answers arrive on a, so a gets AnswersOnInterface and b, which got nothing, gets
    // NoAnswerOnInterface; the subjects come in the order of the scanned interfaces.
    QTest::newRow("a plant on one of two")
        << QList<ModuleSnapshot> {answer("a"_s, "1"_s, "10.1.0.5"_s),
                                  answer("a"_s, "2"_s, "10.1.0.6"_s)}
        << two << QList<Finding::Kind> {Finding::AnswersOnInterface, Finding::NoAnswerOnInterface}
        << "a,b"_s;
}

void TestScanAnalysis::perInterface()
{
    QFETCH(QList<ModuleSnapshot>, answers);
    QFETCH(QList<InterfaceSnapshot>, scanned);
    QFETCH(QList<Finding::Kind>, expected);
    QFETCH(QString, subjects);

    const QList<Finding> findings = answersPerInterface(answers, scanned);
    QCOMPARE(kinds(findings), expected);
    QStringList names;
    for (const Finding &f : findings)
        names << f.subject;
    // Joining the subjects with commas lets one comparison check every finding's subject and its
    // position, e.g. "a,b" for two interfaces.
    QCOMPARE(names.join(','_L1), subjects);
    // A finding that an interface got answers must be Ok; every other kind this test produces must
    // come out as a Warning.
    for (const Finding &f : findings) {
        if (f.kind == Finding::AnswersOnInterface)
            QCOMPARE(f.severity, Finding::Ok);
        else
            QCOMPARE(f.severity, Finding::Warning);
    }
}

void TestScanAnalysis::outsideSubnet()
{
    const QList<InterfaceSnapshot> pc = {interface("pc0"_s, "10.0.0.1"_s)};
    ModuleSnapshot outside = answer("pc0"_s, "001-002-003-004-005"_s, "192.168.5.7"_s);
    outside.address.deviceName = "nx4-far"_s;
    outside.address.gateway = QHostAddress("192.168.5.254"_s);
    const QList<ModuleSnapshot> answers = {answer("pc0"_s, "1"_s, "10.0.0.11"_s), outside};

    const QList<Finding> findings = modulesOutsideSubnets(answers, pc);
    QCOMPARE(findings.size(), 1);
    const Finding &f = findings.first();
    QCOMPARE(f.kind, Finding::OutsideSubnet);
    QCOMPARE(f.severity, Finding::Warning);
    QCOMPARE(f.subject, "pc0"_s);
    QVERIFY2(f.what.contains("192.168.5.7 (serial 001-002-003-004-005, nx4-far)"_s),
             qPrintable(f.what));
    QVERIFY2(f.what.contains("192.168.5.0/24"_s), qPrintable(f.what));
    // The gateway's address is no choice for the PC: the next one down.
    QVERIFY2(f.action.contains("192.168.5.253/24 on pc0"_s), qPrintable(f.action));
}

void TestScanAnalysis::outsideSubnetGroupsBySubnet()
{
    // A module of a subnet the PC has on another interface is inside; the
    // same module seen on two interfaces counts once.
    const QList<InterfaceSnapshot> pc
        = {interface("a"_s, "10.1.0.1"_s), interface("b"_s, "172.16.0.1"_s, 16)};
    const QList<ModuleSnapshot> answers = {
        answer("a"_s, "1"_s, "172.16.3.3"_s, "255.255.0.0"_s),
        answer("a"_s, "2"_s, "192.168.5.7"_s),
        answer("b"_s, "2"_s, "192.168.5.7"_s),
        answer("a"_s, "3"_s, "192.168.5.8"_s),
        answer("a"_s, "4"_s, "192.168.9.1"_s),
    };
    const QList<Finding> findings = modulesOutsideSubnets(answers, pc);
    QCOMPARE(findings.size(), 2);
    QVERIFY2(findings.at(0).what.startsWith("2 modules in 192.168.5.0/24 answered on a"_s),
             qPrintable(findings.at(0).what));
    // No gateway is set on these answers, so the suggested PC address is the top host of the /24,
    // 192.168.5.254.
    QVERIFY(findings.at(0).action.contains("192.168.5.254/24"_s));
    // The second group has one module and uses the singular wording.
    QVERIFY2(findings.at(1).what.startsWith("1 module in 192.168.9.0/24"_s),
             qPrintable(findings.at(1).what));
}

void TestScanAnalysis::freeAddress_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");

    QTest::newRow("/24, nothing taken") << "192.168.5.7"_s
                                        << "255.255.255.0"_s << QStringList {} << "192.168.5.254"_s;
    // The expected pick goes down from the top: with .254 and .253 answered, .252 is next.
    QTest::newRow("/24, the top ones taken")
        << "192.168.5.7"_s
        << "255.255.255.0"_s << QStringList {"192.168.5.254"_s, "192.168.5.253"_s}
        << "192.168.5.252"_s;
    QTest::newRow("/30") << "10.9.9.1"_s
                         << "255.255.255.252"_s << QStringList {"10.9.9.1"_s} << "10.9.9.2"_s;
    QTest::newRow("/30 full") << "10.9.9.1"_s
                              << "255.255.255.252"_s << QStringList {"10.9.9.1"_s, "10.9.9.2"_s}
                              << QString();
    QTest::newRow("/31 has no room") << "10.9.9.1"_s
                                     << "255.255.255.254"_s << QStringList {} << QString();
    QTest::newRow("mask not contiguous") << "10.9.9.1"_s
                                         << "255.0.255.0"_s << QStringList {} << QString();
}

void TestScanAnalysis::freeAddress()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QList<ModuleSnapshot> answers;
    // Each taken address doubles as the serial, so every answer is a distinct module and none is
    // collapsed as a repeat.
    for (const QString &address : taken)
        answers << answer("a"_s, address, address, mask);
    const QHostAddress free = freeAddressFor(QHostAddress(ip), QHostAddress(mask), answers);
    // A null result becomes an empty string so the rows without room can expect QString().
    QCOMPARE(free.isNull() ? QString() : free.toString(), expected);
}

void TestScanAnalysis::duplicates()
{
    // A module seen on two interfaces is no duplicate of itself.
    const QList<ModuleSnapshot> answers = {
        answer("a"_s, "S1"_s, "10.0.0.5"_s), answer("b"_s, "S1"_s, "10.0.0.5"_s),
        answer("a"_s, "S2"_s, "10.0.0.6"_s), answer("a"_s, "S3"_s, "10.0.0.6"_s),
        answer("a"_s, "S4"_s, "10.0.0.6"_s),
    };
    const QList<Finding> findings = duplicateIpSb(answers);
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings.first().kind, Finding::DuplicateIpSb);
    QCOMPARE(findings.first().subject, "10.0.0.6"_s);
    QVERIFY2(findings.first().what.startsWith("IP-SB used by 3 modules: S2, S3, S4."_s),
             qPrintable(findings.first().what));
}

void TestScanAnalysis::oneInterfaceOnly_data()
{
    QTest::addColumn<QList<ModuleSnapshot>>("answers");
    QTest::addColumn<QStringList>("expected"); // "serial@interface missing"

    // No serial answers on both interfaces here, and the test expects no finding at all.
    QTest::newRow("separate networks are no finding")
        << QList<ModuleSnapshot> {answer("a"_s, "1"_s, "10.1.0.5"_s),
                                  answer("b"_s, "2"_s, "10.2.0.5"_s)}
        << QStringList {};
    QTest::newRow("all on both") << QList<ModuleSnapshot> {answer("a"_s, "1"_s, "10.1.0.5"_s),
                                                           answer("b"_s, "1"_s, "10.1.0.5"_s)}
                                 << QStringList {};
    // Serial 1 answers on both a and b, and serial 2 only on a. The one finding is therefore for
    // serial 2, seen on a and missing on b.
    QTest::newRow("one missing on b") << QList<ModuleSnapshot> {answer("a"_s, "1"_s, "10.1.0.5"_s),
                                                                answer("b"_s, "1"_s, "10.1.0.5"_s),
                                                                answer("a"_s, "2"_s, "10.1.0.6"_s)}
                                      << QStringList {"2@a not b"_s};
    // The findings are expected in this order: serial 2, seen only on b, comes before serial 3,
    // seen only on a.
    QTest::newRow("one missing on each")
        << QList<ModuleSnapshot> {answer("a"_s, "1"_s, "10.1.0.5"_s),
                                  answer("b"_s, "1"_s, "10.1.0.5"_s),
                                  answer("b"_s, "2"_s, "10.1.0.6"_s),
                                  answer("a"_s, "3"_s, "10.1.0.7"_s)}
        << QStringList {"2@b not a"_s, "3@a not b"_s};
}

void TestScanAnalysis::oneInterfaceOnly()
{
    QFETCH(QList<ModuleSnapshot>, answers);
    QFETCH(QStringList, expected);
    const QList<InterfaceSnapshot> two
        = {interface("a"_s, "10.1.0.1"_s), interface("b"_s, "10.1.0.2"_s)};
    const QList<Finding> findings = answeringOnOneInterfaceOnly(answers, two);
    QStringList got;
    for (const Finding &f : findings) {
        QCOMPARE(f.kind, Finding::OnlyOnOneInterface);
        // The serial is the text between "serial " and the next ')'. The missing interface is the
        // text after ", not on " up to the next comma. Together with the subject, these rebuild
        // the "serial@interface not other" form of the expected column.
        const QString serial = f.what.section("serial "_s, 1).section(')'_L1, 0, 0);
        const QString missing = f.what.section(", not on "_s, 1).section(','_L1, 0, 0);
        got << serial + '@'_L1 + f.subject + " not "_s + missing;
    }
    QCOMPARE(got, expected);
    // With one interface there is nothing to compare.
    QVERIFY(answeringOnOneInterfaceOnly(answers, {two.first()}).isEmpty());
}

QTEST_APPLESS_MAIN(TestScanAnalysis)
#include "tst_scananalysis.moc"
