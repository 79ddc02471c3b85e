/*
 * Runs the network check in a fixed order and turns its report into text or JSON. run takes an
 * interface snapshot from the platform and plans which interfaces to scan, then probes the two UDP
 * ports. Firewall and reverse-path filtering are checked only when some interface is to be
 * scanned. Each planned interface is then scanned on its own through the injected scan function;
 * when at least one scan ran, the answers are analysed and a few modules are tried on TCP 9802
 * through the injected connect function. reportText and reportJson only read the finished Report,
 * whose sections keep the order run added them in.
 */
#include "doctor/networkcheck.h"

#include "doctor/portcheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {

// The scan needs this UDP port: when the probe finds it cannot be bound, run skips the scan.
constexpr quint16 AnswerPort = 9801;
// This port's probe only adds a Ports finding; unlike the answer port, it never stops the scan.
constexpr quint16 ModulePort = 9800;
// The TCP port that servicePortFindings and connectToServicePort try on each chosen module.
constexpr quint16 ServiceFilePort = 9802;
// connectToServicePort reports a timeout in whole seconds, so 3000 ms reads as "3 s".
constexpr int ConnectTimeoutMs = 3000;
// A few modules tell whether TCP 9802 gets through; a plant of a thousand
// would only take longer.
constexpr int ServicePortProbes = 3;

// Builds one finding. An empty action means no advice: reportText then prints no "->" line and
// reportJson leaves out the "action" key.
Finding make(Finding::Severity severity, Finding::Kind kind, const QString &subject,
             const QString &what, const QString &action = QString())
{
    Finding finding;
    finding.severity = severity;
    finding.kind = kind;
    finding.subject = subject;
    finding.what = what;
    finding.action = action;
    return finding;
}

} // namespace

// Flattens the sections in their report order, so firstOfWorst and the warning count in reportText
// see the findings in the order a technician reads them.
QList<Finding> Report::findings() const
{
    QList<Finding> all;
    for (const Section &section : sections)
        all << section.findings;
    return all;
}

NetworkCheck::NetworkCheck(Platform::NetworkPlatform *platform, ScanFunction scan,
                           ConnectFunction connect)
    : platform(platform)
    , scanOne(std::move(scan))
    , connectTo(std::move(connect))
{ }

// Each stage adds its own section: Interfaces, then Ports, then "Firewall and filtering" (only
// when some interface is to be scanned), and "Test scan" last in every case.
Report NetworkCheck::run(const QStringList &requested, const StoredChoice &stored)
{
    Report report;
    const QList<InterfaceSnapshot> snapshot = takeInterfaceSnapshot(platform);
    const InterfacePlan plan = checkInterfaces(snapshot, requested, stored);
    report.sections << Report::Section {QStringLiteral("Interfaces"), plan.findings};

    // Only answers.bindable steers the run below; the result for the module port is only reported.
    const PortProbe answers = probeUdpPort(AnswerPort, platform);
    const PortProbe requests = probeUdpPort(ModulePort, platform);
    report.sections << Report::Section {QStringLiteral("Ports"),
                                        {portFinding(answers), portFinding(requests)}};

    if (!plan.scanInterfaces.isEmpty()) {
        QList<Finding> filtering = firewallFindings(platform, plan.scanInterfaces);
        filtering << reversePathFindings(platform, plan.scanInterfaces);
        report.sections << Report::Section {QStringLiteral("Firewall and filtering"), filtering};
    }

    QList<Finding> scanFindings;
    QString notRun;
    // The reasons are tried in this order and the first that holds is the one named. For example,
    // with no interface planned and UDP 9801 taken, the finding says "no interface to scan on".
    if (plan.scanInterfaces.isEmpty())
        notRun = QStringLiteral("no interface to scan on");
    else if (!answers.bindable)
        notRun = QStringLiteral("UDP 9801 is taken");
    else if (!scanOne)
        notRun = QStringLiteral("not available here");
    // A skipped scan gives a single Info finding, so the Test scan section is not left empty in
    // that case.
    if (!notRun.isEmpty()) {
        scanFindings << make(Finding::Info, Finding::ScanNotRun, QStringLiteral("scan"),
                             QStringLiteral("the test scan was not run: %1.").arg(notRun));
    } else {
        QList<ModuleSnapshot> all;
        QList<InterfaceSnapshot> scanned;
        for (const InterfaceSnapshot &interface : plan.scanInterfaces) {
            QList<ModuleSnapshot> found;
            QString problem;
            // A failed scan on one interface only adds a Warning under that interface's name; the
            // remaining interfaces are still scanned.
            if (scanOne(interface, &found, &problem)) {
                all << found;
                scanned << interface;
            } else {
                scanFindings << make(
                    Finding::Warning, Finding::ScanNotRun, interface.name,
                    QStringLiteral("the test scan could not run: %1.").arg(problem));
            }
        }
        // The analysis gets only the interfaces whose scan ran, together with the full snapshot,
        // so an interface whose scan failed does not take part in it.
        if (!scanned.isEmpty()) {
            scanFindings << analyseScan(all, scanned, snapshot);
            scanFindings << servicePortFindings(all);
        }
    }
    report.sections << Report::Section {QStringLiteral("Test scan"), scanFindings};
    return report;
}

// Returns no findings when no connect function was given. Otherwise it picks up to
// ServicePortProbes distinct module addresses and adds one finding per address tried.
QList<Finding> NetworkCheck::servicePortFindings(const QList<ModuleSnapshot> &answers)
{
    QList<Finding> findings;
    if (!connectTo)
        return findings;
    // One module per interface first, then more from the first ones.
    QList<QHostAddress> targets;
    QStringList interfacesDone;
    // First pass: takes the first answer of each interface, unless its address was already chosen
    // through another interface.
    for (const ModuleSnapshot &answer : answers) {
        if (!interfacesDone.contains(answer.interfaceName)
            && !targets.contains(answer.address.ipAddress)) {
            interfacesDone << answer.interfaceName;
            targets << answer.address.ipAddress;
        }
    }
    // Second pass: fills the list up to the limit with further distinct addresses, in the order
    // the answers came.
    for (const ModuleSnapshot &answer : answers) {
        if (targets.size() >= ServicePortProbes)
            break;
        if (!targets.contains(answer.address.ipAddress))
            targets << answer.address.ipAddress;
    }
    // The first pass alone can exceed the limit. For example, answers on five interfaces give five
    // targets, and this cuts them back to the first three.
    while (targets.size() > ServicePortProbes)
        targets.removeLast();

    // The targets are tried one after another; with connectToServicePort, three unreachable
    // modules can take about 3 × 3 s.
    for (const QHostAddress &target : qAsConst(targets)) {
        const QString problem = connectTo(target);
        const QString subject = QStringLiteral("TCP %1").arg(ServiceFilePort);
        if (problem.isEmpty()) {
            findings << make(Finding::Ok, Finding::ServicePortReachable, subject,
                             QStringLiteral("%1 accepts connections (the service file).")
                                 .arg(target.toString()));
        } else {
            findings << make(Finding::Warning, Finding::ServicePortUnreachable, subject,
                             QStringLiteral("no connection to %1: %2. Its service file cannot "
                                            "be fetched.")
                                 .arg(target.toString(), problem),
                             QStringLiteral("Give the PC an address in the module's subnet, and "
                                            "check the firewalls between them."));
        }
    }
    return findings;
}

// A blocking connect. A timeout gets its own wording; any other failure uses Qt's error string. An
// empty string means the connection was made.
QString connectToServicePort(const QHostAddress &address)
{
    QTcpSocket socket;
    socket.connectToHost(address, ServiceFilePort);
    if (!socket.waitForConnected(ConnectTimeoutMs)) {
        const QString error = socket.error() == QAbstractSocket::SocketTimeoutError
            ? QStringLiteral("no answer within %1 s").arg(ConnectTimeoutMs / 1000)
            : socket.errorString();
        // abort closes the socket at once without waiting for a graceful close, on failure as well
        // as on success.
        socket.abort();
        return error;
    }
    socket.abort();
    return QString();
}

QString reportText(const Report &report)
{
    // Severity names are padded to 13 characters. The advice indent is 2 + 13 = 15 spaces, so "->"
    // starts under the subject of the line above.
    constexpr int Column = 13;
    QString text;
    const QString indent(2 + Column, QLatin1Char(' '));
    for (const Report::Section &section : report.sections) {
        text += section.title + QLatin1Char('\n');
        for (const Finding &finding : section.findings) {
            text += QStringLiteral("  ") + severityName(finding.severity).leftJustified(Column)
                + finding.subject + QStringLiteral(": ") + finding.what + QLatin1Char('\n');
            if (!finding.action.isEmpty())
                text += indent + QStringLiteral("-> ") + finding.action + QLatin1Char('\n');
        }
    }
    const QList<Finding> all = report.findings();
    // When firstOfWorst yields a finding for the Warning threshold, that finding is named as what
    // blocks a scan. Otherwise the Warning findings are counted below.
    if (const std::optional<Finding> blocking = firstOfWorst(all, Finding::Warning)) {
        text
            += QStringLiteral("A scan is blocked: %1: %2\n").arg(blocking->subject, blocking->what);
    } else {
        // Counts only findings of exactly Warning severity. For example, 2 gives "Nothing blocks a
        // scan; 2 warnings above."
        const int warnings = int(std::count_if(all.cbegin(), all.cend(), [](const Finding &f) {
            return f.severity == Finding::Warning;
        }));
        text += QStringLiteral("Nothing blocks a scan");
        text += warnings == 0 ? QStringLiteral(".\n")
            : warnings == 1   ? QStringLiteral("; 1 warning above.\n")
                              : QStringLiteral("; %1 warnings above.\n").arg(warnings);
    }
    return text;
}

QByteArray reportJson(const Report &report)
{
    QJsonArray sections;
    for (const Report::Section &section : report.sections) {
        QJsonArray findings;
        for (const Finding &finding : section.findings) {
            QJsonObject object {{QStringLiteral("severity"), severityName(finding.severity)},
                                {QStringLiteral("kind"), kindName(finding.kind)},
                                {QStringLiteral("subject"), finding.subject},
                                {QStringLiteral("what"), finding.what}};
            if (!finding.action.isEmpty())
                object.insert(QStringLiteral("action"), finding.action);
            findings.append(object);
        }
        sections.append(QJsonObject {{QStringLiteral("title"), section.title},
                                     {QStringLiteral("findings"), findings}});
    }
    // "blocked" is true only when the worst severity of all findings is exactly Blocking.
    const bool blocked = worstSeverity(report.findings()) == Finding::Blocking;
    const QJsonObject root {{QStringLiteral("blocked"), blocked},
                            {QStringLiteral("sections"), sections}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
