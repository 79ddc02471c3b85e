/*
 * Tests portFinding, firewallFindings, reversePathFinding, reportText and reportJson with
 * hand-built inputs only. FakePlatform answers each firewall question from a table keyed by
 * direction and ports, and records every question asked. The data-driven slots turn one table row
 * into a PortProbe or ReversePathFilter and check the resulting finding's kind, severity, subject
 * and text. The report slots build a single section of findings and check how the text ends and
 * which keys the JSON carries. No slot shares state with another.
 */
#include "doctor/networkcheck.h"
#include "doctor/portcheck.h"

#include <QtTest>

// How the platform's answers about ports, firewall and reverse-path
// filtering become findings, and how a report reads; a fake platform, no
// system.

namespace {

// Builds a QString from the literal's UTF-8 bytes; the size_t length is narrowed to int for
// fromUtf8.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Only firewall() gives real answers; the interface, port-use and reverse-path calls return
// default-constructed values.
class FakePlatform : public Platform::NetworkPlatform
{
public:
    QString systemName() const override { return "fake"_s; }
    Platform::InterfaceDetails interfaceDetails(const QString &) override { return {}; }
    Platform::PortUse portUse(Platform::Transport, quint16) override { return {}; }
    // Each question is appended to asked before it is answered, so a test can count and inspect
    // what the check asked.
    Platform::FirewallVerdict firewall(const Platform::Traffic &traffic) override
    {
        asked << traffic;
        // The key is the incoming flag as 0 or 1 followed by both port numbers: incoming traffic
        // to local 9801 from remote 9800 gives "198019800". Any key not in verdicts gets standard.
        return verdicts.value(QString::number(traffic.incoming) + QString::number(traffic.localPort)
                                  + QString::number(traffic.remotePort),
                              standard);
    }
    Platform::ReversePathFilter reversePathFilter(const QString &) override { return {}; }

    Platform::FirewallVerdict standard;
    QHash<QString, Platform::FirewallVerdict> verdicts; // "<incoming><local><remote>"
    QList<Platform::Traffic> asked;
};

// The reason is set whatever the state, so a NotChecked finding's text can be compared with that
// reason in it.
Platform::FirewallVerdict verdict(Platform::FirewallVerdict::State state,
                                  const QString &rule = QString())
{
    Platform::FirewallVerdict v;
    v.state = state;
    v.rule = rule;
    v.reason = "nft is not installed"_s;
    return v;
}

// A char literal as QLatin1Char, used for the split in reportEnds.
QLatin1Char operator""_L1(char c)
{
    return QLatin1Char(c);
}

// An interface with only its name set; the firewall checks are expected to carry this name on
// every question.
InterfaceSnapshot pc0()
{
    InterfaceSnapshot s;
    s.name = "pc0"_s;
    return s;
}

} // namespace

// Declared so that addColumn and QFETCH can carry these types in the data tables.
Q_DECLARE_METATYPE(Finding::Kind)
Q_DECLARE_METATYPE(Finding::Severity)
Q_DECLARE_METATYPE(QList<Finding::Severity>)

class TestDoctorFindings : public QObject
{
    Q_OBJECT

private slots:
    void ports_data();
    void ports();
    void firewall();
    void reversePath_data();
    void reversePath();
    void reportEnds_data();
    void reportEnds();
    void reportJson();
};

// A pid of -1 stands for a holder that the expected text calls a process this user may not see. A
// taken 9800 gives only Info: its text says the answers arrive at UDP 9801 all the same.
void TestDoctorFindings::ports_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("bindable");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<qint64>("pid"); // 0: no holder
    QTest::addColumn<Finding::Kind>("kind");
    QTest::addColumn<Finding::Severity>("severity");
    QTest::addColumn<QString>("text");

    QTest::newRow("9801 free") << 9801 << true << true << qint64(0) << Finding::PortFree
                               << Finding::Ok << "free"_s;
    QTest::newRow("9801 held by a named program")
        << 9801 << false << true << qint64(4242) << Finding::PortTaken << Finding::Blocking
        << "held by hold-port (PID 4242)"_s;
    QTest::newRow("9801 held by a process this user may not see")
        << 9801 << false << true << qint64(-1) << Finding::PortTaken << Finding::Blocking
        << "held by a process this user may not see"_s;
    QTest::newRow("9801 taken, holder not checked")
        << 9801 << false << false << qint64(0) << Finding::PortTaken << Finding::Blocking
        << "which program holds it: not checked (not here)"_s;
    QTest::newRow("9801 shared") << 9801 << true << true << qint64(4242) << Finding::PortShared
                                 << Finding::Warning << "shared with hold-port (PID 4242)"_s;
    QTest::newRow("9800 held") << 9800 << false << true << qint64(4242) << Finding::PortTaken
                               << Finding::Info << "answer at UDP 9801 all the same"_s;
}

void TestDoctorFindings::ports()
{
    QFETCH(int, port);
    QFETCH(bool, bindable);
    QFETCH(bool, checked);
    QFETCH(qint64, pid);
    QFETCH(Finding::Kind, kind);
    QFETCH(Finding::Severity, severity);
    QFETCH(QString, text);

    PortProbe probe;
    probe.port = quint16(port);
    probe.bindable = bindable;
    // A bind error is only set on probes that could not bind.
    probe.bindError = bindable ? QString() : "The bound address is already in use"_s;
    probe.use.checked = checked;
    probe.use.reason = "not here"_s;
    // A pid of 0 leaves holders empty, as in the free row and the not-checked row.
    if (pid != 0)
        probe.use.holders << Platform::PortHolder {pid, "hold-port"_s};
    const Finding finding = portFinding(probe);
    QCOMPARE(finding.kind, kind);
    QCOMPARE(finding.severity, severity);
    // The subject is the port as "UDP <port>" for every row.
    QCOMPARE(finding.subject, "UDP %1"_s.arg(port));
    QVERIFY2(finding.what.contains(text), qPrintable(finding.what));
}

void TestDoctorFindings::firewall()
{
    FakePlatform platform;
    platform.standard = verdict(Platform::FirewallVerdict::Passes);
    // With every direction passing, the four questions come down to a single FirewallOpen finding.
    QList<Finding> findings = firewallFindings(&platform, {pc0()});
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings.first().kind, Finding::FirewallOpen);
    // Answers in, requests out, TCP 9802 both ways, on the interface.
    QCOMPARE(platform.asked.size(), 4);
    for (const Platform::Traffic &traffic : qAsConst(platform.asked))
        QCOMPARE(traffic.interfaceName, "pc0"_s);

    // "198019800" is incoming to 9801 from 9800 and is dropped; "009802" is outgoing with local
    // port 0 to 9802 and may be dropped. The dropped finding comes first and names its rule.
    platform.verdicts.insert("198019800"_s,
                             verdict(Platform::FirewallVerdict::Dropped, "rule 7"_s));
    platform.verdicts.insert("009802"_s, verdict(Platform::FirewallVerdict::MaybeDropped, "r8"_s));
    findings = firewallFindings(&platform, {pc0()});
    QCOMPARE(findings.size(), 2);
    QCOMPARE(findings.at(0).kind, Finding::FirewallDrops);
    QCOMPARE(findings.at(0).severity, Finding::Blocking);
    QVERIFY2(findings.at(0).what.contains("drops the answers to UDP 9801: rule 7"_s),
             qPrintable(findings.at(0).what));
    QCOMPARE(findings.at(1).kind, Finding::FirewallMayDrop);
    QCOMPARE(findings.at(1).severity, Finding::Warning);

    // Cleared table, NotChecked for everything: one finding whose text carries the verdict's
    // reason.
    platform.verdicts.clear();
    platform.standard = verdict(Platform::FirewallVerdict::NotChecked);
    findings = firewallFindings(&platform, {pc0()});
    QCOMPARE(findings.size(), 1);
    QCOMPARE(findings.first().severity, Finding::NotChecked);
    QCOMPARE(findings.first().what, "not checked (nft is not installed)."_s);
}

void TestDoctorFindings::reversePath_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("here");
    QTest::addColumn<bool>("elsewhere");
    QTest::addColumn<Finding::Severity>("severity");

    using F = Platform::ReversePathFilter;
    // Off is fine. Loose only needs a default route on some interface. Strict needs the default
    // route on this very interface; anything else warns.
    QTest::newRow("off") << int(F::Off) << false << false << Finding::Ok;
    QTest::newRow("loose, a default route") << int(F::Loose) << false << true << Finding::Ok;
    QTest::newRow("loose, no route") << int(F::Loose) << false << false << Finding::Warning;
    QTest::newRow("strict, default route here") << int(F::Strict) << true << false << Finding::Ok;
    QTest::newRow("strict, default route elsewhere")
        << int(F::Strict) << false << true << Finding::Warning;
    QTest::newRow("strict, no route") << int(F::Strict) << false << false << Finding::Warning;
    QTest::newRow("not checked") << int(F::NotChecked) << false << false << Finding::NotChecked;
}

void TestDoctorFindings::reversePath()
{
    QFETCH(int, mode);
    QFETCH(bool, here);
    QFETCH(bool, elsewhere);
    QFETCH(Finding::Severity, severity);

    Platform::ReversePathFilter filter;
    filter.mode = Platform::ReversePathFilter::Mode(mode);
    // routesKnown is true in every row, so only the mode and the two route flags vary.
    filter.routesKnown = true;
    filter.defaultRouteHere = here;
    filter.defaultRouteElsewhere = elsewhere;
    filter.reason = "not read here"_s;
    const Finding finding = reversePathFinding("pc0"_s, filter);
    QCOMPARE(finding.kind, Finding::ReversePathFilter);
    QCOMPARE(finding.severity, severity);
    QCOMPARE(finding.subject, "pc0"_s);
    // Advice is expected only on warnings.
    QCOMPARE(finding.action.isEmpty(), severity != Finding::Warning);
}

void TestDoctorFindings::reportEnds_data()
{
    QTest::addColumn<QList<Finding::Severity>>("severities");
    QTest::addColumn<QString>("last");

    // NotChecked does not count against a scan; only Warning and Blocking change the closing line.
    QTest::newRow("all well") << QList<Finding::Severity> {Finding::Ok, Finding::NotChecked}
                              << "Nothing blocks a scan."_s;
    QTest::newRow("two warnings") << QList<Finding::Severity> {Finding::Warning, Finding::Ok,
                                                               Finding::Warning}
                                  << "Nothing blocks a scan; 2 warnings above."_s;
    // The closing line names the first blocking finding by subject and text: index 1 gives "s1:
    // finding 1".
    QTest::newRow("the first blocking one is named")
        << QList<Finding::Severity> {Finding::Warning, Finding::Blocking, Finding::Blocking}
        << "A scan is blocked: s1: finding 1"_s;
}

void TestDoctorFindings::reportEnds()
{
    QFETCH(QList<Finding::Severity>, severities);
    QFETCH(QString, last);
    Report report;
    Report::Section section {"Section"_s, {}};
    for (int i = 0; i < severities.size(); ++i) {
        Finding f;
        f.severity = severities.at(i);
        f.subject = "s%1"_s.arg(i);
        f.what = "finding %1"_s.arg(i);
        // Only warnings get advice, so the advice line's position can be checked.
        f.action = f.severity == Finding::Warning ? "do this"_s : QString();
        section.findings << f;
    }
    report.sections << section;
    // Splitting skips empty lines, so blank separators do not shift the indices below.
    const QStringList lines = reportText(report).split('\n'_L1, Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), "Section"_s);
    QCOMPARE(lines.last(), last);
    // A finding line is two spaces, then the severity name left-aligned in 13 columns (fieldWidth
    // -13 pads on the right), then "subject: what".
    QVERIFY(lines.contains("  %1s0: finding 0"_s.arg(severityName(severities.first()), -13)));
    if (severities.first() == Finding::Warning)
        QCOMPARE(lines.at(2), "               -> do this"_s);
}

void TestDoctorFindings::reportJson()
{
    Finding taken;
    taken.severity = Finding::Blocking;
    taken.kind = Finding::PortTaken;
    taken.subject = "UDP 9801"_s;
    taken.what = "held by hold-port (PID 7)."_s;
    taken.action = "Close that program."_s;
    Finding free;
    free.severity = Finding::Ok;
    free.kind = Finding::PortFree;
    free.subject = "UDP 9800"_s;
    free.what = "free."_s;
    Report report;
    report.sections << Report::Section {"Ports"_s, {taken, free}};

    // The leading :: reaches the free function, which the slot of the same name would otherwise
    // hide.
    const QJsonObject root = QJsonDocument::fromJson(::reportJson(report)).object();
    // blocked is true because one finding in the report is Blocking.
    QCOMPARE(root.value("blocked"_s).toBool(), true);
    const QJsonArray findings
        = root.value("sections"_s).toArray().at(0).toObject().value("findings"_s).toArray();
    QCOMPARE(findings.size(), 2);
    QCOMPARE(findings.at(0).toObject(),
             (QJsonObject {{"severity"_s, "blocking"_s},
                           {"kind"_s, "port-taken"_s},
                           {"subject"_s, "UDP 9801"_s},
                           {"what"_s, "held by hold-port (PID 7)."_s},
                           {"action"_s, "Close that program."_s}}));
    // No advice, no key.
    QVERIFY(!findings.at(1).toObject().contains("action"_s));
}

// No QApplication is made: these slots open no window and use no event loop.
QTEST_APPLESS_MAIN(TestDoctorFindings)
#include "tst_doctorfindings.moc"
