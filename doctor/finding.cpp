/*
 * Gives the text names of finding severities and kinds used in reports and scripts, and picks the
 * finding a report is judged by. Comparisons rely on Severity's declared order, with Ok lowest and
 * Blocking highest, so worstSeverity and firstOfWorst rank by it.
 */
#include "doctor/finding.h"

QString severityName(Finding::Severity severity)
{
    switch (severity) {
    case Finding::Ok:
        return QStringLiteral("ok");
    case Finding::Info:
        return QStringLiteral("info");
    case Finding::NotChecked:
        return QStringLiteral("not checked");
    case Finding::Warning:
        return QStringLiteral("warning");
    case Finding::Blocking:
        return QStringLiteral("blocking");
    }
    // Reached only for a value outside the enum, which gives an empty string.
    return QString();
}

// These strings are the stable names scripts read. Some differ from the enum names: NoCarrier
// gives "no-link" and AnswersOnInterface gives "answers".
QString kindName(Finding::Kind kind)
{
    switch (kind) {
    case Finding::InterfaceUsable:
        return QStringLiteral("interface-usable");
    case Finding::InterfaceIgnored:
        return QStringLiteral("interface-ignored");
    case Finding::InterfaceDown:
        return QStringLiteral("interface-down");
    case Finding::NoCarrier:
        return QStringLiteral("no-link");
    case Finding::NoIpv4:
        return QStringLiteral("no-ipv4");
    case Finding::NoBroadcast:
        return QStringLiteral("no-broadcast");
    case Finding::SelfAssigned:
        return QStringLiteral("self-assigned");
    case Finding::VirtualInterface:
        return QStringLiteral("virtual-interface");
    case Finding::UnknownInterface:
        return QStringLiteral("unknown-interface");
    case Finding::NoUsableInterface:
        return QStringLiteral("no-usable-interface");
    case Finding::ScanInterfaces:
        return QStringLiteral("scan-interfaces");
    case Finding::StoredChoice:
        return QStringLiteral("stored-choice");
    case Finding::PortFree:
        return QStringLiteral("port-free");
    case Finding::PortTaken:
        return QStringLiteral("port-taken");
    case Finding::PortShared:
        return QStringLiteral("port-shared");
    case Finding::FirewallOpen:
        return QStringLiteral("firewall-open");
    case Finding::FirewallDrops:
        return QStringLiteral("firewall-drops");
    case Finding::FirewallMayDrop:
        return QStringLiteral("firewall-may-drop");
    case Finding::FirewallNotChecked:
        return QStringLiteral("firewall-not-checked");
    case Finding::ReversePathFilter:
        return QStringLiteral("reverse-path-filter");
    case Finding::AnswersOnInterface:
        return QStringLiteral("answers");
    case Finding::NoAnswerOnInterface:
        return QStringLiteral("no-answer-on-interface");
    case Finding::NoAnswer:
        return QStringLiteral("no-answer");
    case Finding::OutsideSubnet:
        return QStringLiteral("outside-subnet");
    case Finding::DuplicateIpSb:
        return QStringLiteral("duplicate-ip-sb");
    case Finding::OnlyOnOneInterface:
        return QStringLiteral("only-on-one-interface");
    case Finding::ServicePortReachable:
        return QStringLiteral("service-port-reachable");
    case Finding::ServicePortUnreachable:
        return QStringLiteral("service-port-unreachable");
    case Finding::ScanNotRun:
        return QStringLiteral("scan-not-run");
    }
    return QString();
}

Finding::Severity worstSeverity(const QList<Finding> &findings)
{
    // qMax compares the enum's underlying values. An empty list keeps Ok, and {Info, Warning,
    // NotChecked} gives Warning.
    Finding::Severity worst = Finding::Ok;
    for (const Finding &finding : findings)
        worst = qMax(worst, finding.severity);
    return worst;
}

std::optional<Finding> firstOfWorst(const QList<Finding> &findings, Finding::Severity threshold)
{
    const Finding::Severity worst = worstSeverity(findings);
    // With the default threshold NotChecked, only Warning and Blocking findings are returned.
    if (worst <= threshold)
        return std::nullopt;
    // List order decides ties: of two Blocking findings, the earlier one is returned.
    for (const Finding &finding : findings) {
        if (finding.severity == worst)
            return finding;
    }
    // Not reached once worst is above threshold, since worst came from some finding in the list;
    // the line only satisfies the return type.
    return std::nullopt;
}
