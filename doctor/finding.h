#pragma once

#include <QList>
#include <QString>

#include <optional>

// One result of the network check: what was found about one subject (an
// interface, a port, the firewall, the test scan) and what the technician
// can do about it.
struct Finding
{
    // Ordered by weight: a report's exit status and the window's one line
    // follow the heaviest.
    enum Severity {
        Ok, // checked, nothing in the way
        Info, // worth knowing, nothing to do
        NotChecked, // this system gave no way to look
        Warning, // may hide modules or a function
        Blocking, // no scan can work until it is fixed
    };

    // Stable names for what a finding is about, for scripts (--json) and for
    // the window, which shows only the platform-neutral ones.
    enum Kind {
        InterfaceUsable,
        InterfaceIgnored,
        InterfaceDown,
        NoCarrier,
        NoIpv4,
        NoBroadcast,
        SelfAssigned,
        VirtualInterface,
        UnknownInterface,
        NoUsableInterface,
        ScanInterfaces,
        StoredChoice,
        PortFree,
        PortTaken,
        PortShared,
        FirewallOpen,
        FirewallDrops,
        FirewallMayDrop,
        FirewallNotChecked,
        ReversePathFilter,
        AnswersOnInterface,
        NoAnswerOnInterface,
        NoAnswer,
        OutsideSubnet,
        DuplicateIpSb,
        OnlyOnOneInterface,
        ServicePortReachable,
        ServicePortUnreachable,
        ScanNotRun,
    };

    Severity severity = Info;
    Kind kind = InterfaceUsable;
    QString subject; // "pc0", "UDP 9801", "firewall", "scan"
    QString what; // what was found, one sentence
    QString action; // what to do; empty when nothing needs doing
};

QString severityName(Finding::Severity severity); // "ok", "not checked", ...
QString kindName(Finding::Kind kind); // "port-taken", ...

// The heaviest severity of a report; Ok for an empty one.
Finding::Severity worstSeverity(const QList<Finding> &findings);
// The first finding of the heaviest severity; none when none is heavier
// than threshold.
std::optional<Finding> firstOfWorst(const QList<Finding> &findings,
                                    Finding::Severity threshold = Finding::NotChecked);
