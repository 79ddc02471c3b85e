/*
 * Turns local port probes and the platform's firewall and reverse-path answers into report
 * findings. probeUdpPort binds a port itself and asks the platform who else holds it, and
 * portFinding grades the result by the port's role. firewallFindings asks the platform about four
 * kinds of traffic on each scan interface and folds drops, maybe-drops and not-checked reasons
 * into findings plus one summary. reversePathFindings hands each interface's filter state to
 * reversePathFinding. A null platform is accepted throughout and is reported as "no platform".
 */
#include "doctor/portcheck.h"

#include <QUdpSocket>

namespace {

// Modules answer at 9801 from 9800, requests go from 9801 to 9800, and the service file comes over
// TCP 9802.
constexpr quint16 AnswerPort = 9801;
constexpr quint16 ModulePort = 9800;
constexpr quint16 ServiceFilePort = 9802;

// The action defaults to empty for findings that ask nothing of the user.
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

// A holder without a PID gets a fixed phrase, and the same program and PID can appear once per
// socket. For holders (-1), (-1), (vlc, 42), removeDuplicates keeps first occurrences: "a process
// this user may not see, vlc (PID 42)".
QString holdersText(const QList<Platform::PortHolder> &holders)
{
    QStringList texts;
    for (const Platform::PortHolder &holder : holders) {
        if (holder.pid < 0)
            texts << QStringLiteral("a process this user may not see");
        else
            texts << QStringLiteral("%1 (PID %2)").arg(holder.program).arg(holder.pid);
    }
    texts.removeDuplicates();
    return texts.join(QStringLiteral(", "));
}

} // namespace

PortProbe probeUdpPort(quint16 port, Platform::NetworkPlatform *platform)
{
    PortProbe probe;
    probe.port = port;
    if (platform)
        probe.use = platform->portUse(Platform::Transport::Udp, port);
    else
        probe.use.reason = QStringLiteral("no platform");
    QUdpSocket socket;
    probe.bindable = socket.bind(QHostAddress(QHostAddress::AnyIPv4), port);
    if (!probe.bindable)
        probe.bindError = socket.errorString();
    return probe;
}

Finding portFinding(const PortProbe &probe)
{
    // Any port other than 9801 is described as the broadcast source port.
    const bool answers = probe.port == AnswerPort;
    const QString subject = QStringLiteral("UDP %1").arg(probe.port);
    const QString role = answers ? QStringLiteral("the port every answer arrives at")
                                 : QStringLiteral("the source port of the limited broadcast");
    const QString holders = holdersText(probe.use.holders);

    // Ok only when this process could bind and the platform names no other socket on the port.
    if (probe.bindable && probe.use.holders.isEmpty()) {
        return make(Finding::Ok, Finding::PortFree, subject,
                    QStringLiteral("free (%1).").arg(role));
    }
    // Sharing is a Warning with an action only for 9801; for 9800 it is Info with no action.
    if (probe.bindable) {
        // Both sockets asked to share the port: the system hands each
        // unicast answer to one of them only.
        return make(answers ? Finding::Warning : Finding::Info, Finding::PortShared, subject,
                    QStringLiteral("shared with %1: answers may go there instead of to the tool.")
                        .arg(holders),
                    answers ? QStringLiteral("Close that program while scanning.") : QString());
    }

    // Bind failed. Named holders come first. Failing that, a checked platform that found nobody
    // means an unnamed process. Otherwise the bind error is shown with the reason the platform
    // could not look.
    QString who;
    if (!holders.isEmpty())
        who = QStringLiteral("held by %1").arg(holders);
    else if (probe.use.checked)
        who = QStringLiteral("taken (%1), by a process that could not be named")
                  .arg(probe.bindError);
    else
        who = QStringLiteral("taken (%1); which program holds it: not checked (%2)")
                  .arg(probe.bindError, probe.use.reason);
    // A taken 9801 blocks every scan; a taken 9800 only moves the broadcast's source port, so it
    // is Info.
    if (answers) {
        return make(Finding::Blocking, Finding::PortTaken, subject,
                    QStringLiteral("%1: no scan can receive answers while it is.").arg(who),
                    QStringLiteral("Close that program (another copy of the tool or of "
                                   "voriza-cli counts too), then scan again."));
    }
    return make(Finding::Info, Finding::PortTaken, subject,
                QStringLiteral("%1: the limited broadcast leaves from another port then; modules "
                               "answer at UDP 9801 all the same.")
                    .arg(who));
}

// allPass stays true only while every verdict is Passes. Findings collect the drops and
// maybe-drops, and notChecked collects the reasons that go into one summary finding.
QList<Finding> firewallFindings(Platform::NetworkPlatform *platform,
                                const QList<InterfaceSnapshot> &scanInterfaces)
{
    struct Need
    {
        Platform::Traffic traffic;
        QString text;
        bool forScan;
    };
    QList<Finding> findings;
    QStringList notChecked;
    bool allPass = true;
    for (const InterfaceSnapshot &interface : scanInterfaces) {
        // The interface's scan address becomes localAddress; a null address lets the platform
        // treat rules on the PC's own address as undecided.
        const QHostAddress own = scanEntry(interface).ip();
        // Fields in order: transport, incoming, localPort, remotePort, reply, interface, address.
        // answersIn arrives at 9801 from 9800, requestsOut leaves 9801 for 9800, serviceOut uses
        // local port 0 for any source port, and only serviceIn is marked as a reply to a
        // connection the PC opened.
        Platform::Traffic answersIn {Platform::Transport::Udp, true, AnswerPort, ModulePort, false,
                                     interface.name,           own};
        Platform::Traffic requestsOut {
            Platform::Transport::Udp, false, AnswerPort, ModulePort, false, interface.name, own};
        Platform::Traffic serviceOut {Platform::Transport::Tcp, false, 0, ServiceFilePort, false,
                                      interface.name,           own};
        Platform::Traffic serviceIn {Platform::Transport::Tcp, true, 0, ServiceFilePort, true,
                                     interface.name,           own};
        // forScan marks the UDP traffic a scan depends on; its drops are Blocking, while drops of
        // the TCP service-file traffic are only Warnings.
        const Need needs[] = {
            {answersIn, QStringLiteral("the answers to UDP 9801"), true},
            {requestsOut, QStringLiteral("the requests to UDP 9800"), true},
            {serviceOut, QStringLiteral("connections to TCP 9802 (the service file)"), false},
            {serviceIn, QStringLiteral("the service file coming back from TCP 9802"), false},
        };
        for (const Need &need : needs) {
            // Without a platform the default verdict is NotChecked, counted with the reason "no
            // platform".
            const Platform::FirewallVerdict verdict
                = platform ? platform->firewall(need.traffic) : Platform::FirewallVerdict();
            switch (verdict.state) {
            case Platform::FirewallVerdict::NotChecked:
                allPass = false;
                notChecked << (platform ? verdict.reason : QStringLiteral("no platform"));
                break;
            case Platform::FirewallVerdict::Passes:
                break;
            case Platform::FirewallVerdict::Dropped:
                allPass = false;
                findings << make(
                    need.forScan ? Finding::Blocking : Finding::Warning, Finding::FirewallDrops,
                    interface.name,
                    QStringLiteral("the host firewall drops %1: %2.").arg(need.text, verdict.rule),
                    QStringLiteral("Let %1 through on %2 (a rule before this one that accepts "
                                   "them), or ask the PC's administrator to.")
                        .arg(need.text, interface.name));
                break;
            // A possible drop is a Warning whether or not the scan depends on that traffic.
            case Platform::FirewallVerdict::MaybeDropped:
                allPass = false;
                findings << make(
                    Finding::Warning, Finding::FirewallMayDrop, interface.name,
                    QStringLiteral("the host firewall may drop %1, depending on what "
                                   "the check cannot tell beforehand: %2.")
                        .arg(need.text, verdict.rule),
                    QStringLiteral("Check that rule; accept %1 before it.").arg(need.text));
                break;
            }
        }
    }
    // The same reason usually repeats for each traffic and interface: two interfaces give eight
    // identical reasons, collapsed here to one.
    notChecked.removeDuplicates();
    // Any unchecked verdict suppresses the Ok summary, even when every other verdict passed. An
    // empty interface list yields no summary at all, because allPass alone proves nothing there.
    if (!notChecked.isEmpty()) {
        findings << make(
            Finding::NotChecked, Finding::FirewallNotChecked, QStringLiteral("firewall"),
            QStringLiteral("not checked (%1).").arg(notChecked.join(QStringLiteral("; "))),
            QStringLiteral("Make sure it lets UDP 9801 answers in and TCP 9802 "
                           "out."));
    } else if (allPass && !scanInterfaces.isEmpty()) {
        findings << make(Finding::Ok, Finding::FirewallOpen, QStringLiteral("firewall"),
                         QStringLiteral("no rule drops the answers to UDP 9801, the requests to "
                                        "UDP 9800 or TCP 9802."));
    }
    return findings;
}

// Grades one interface's reverse-path state, using route facts only where they change the outcome.
Finding reversePathFinding(const QString &interfaceName, const Platform::ReversePathFilter &filter)
{
    const QString subject = interfaceName;
    switch (filter.mode) {
    case Platform::ReversePathFilter::NotChecked:
        return make(Finding::NotChecked, Finding::ReversePathFilter, subject,
                    QStringLiteral("reverse-path filtering: not checked (%1).").arg(filter.reason));
    case Platform::ReversePathFilter::Off:
        return make(Finding::Ok, Finding::ReversePathFilter, subject,
                    QStringLiteral("reverse-path filtering is off."));
    case Platform::ReversePathFilter::Loose:
        // Loose filtering is Ok when routes are unknown or any default route exists. It warns only
        // when the routes are known and there is no default route at all.
        if (!filter.routesKnown || filter.defaultRouteHere || filter.defaultRouteElsewhere)
            return make(Finding::Ok, Finding::ReversePathFilter, subject,
                        QStringLiteral("loose reverse-path filtering: answers from modules "
                                       "outside the PC's subnets pass while the PC has a "
                                       "route to them."));
        return make(Finding::Warning, Finding::ReversePathFilter, subject,
                    QStringLiteral("loose reverse-path filtering and no default route: answers "
                                   "from modules outside the PC's subnets are dropped before "
                                   "the tool sees them."),
                    QStringLiteral("Add a route to the modules' subnet over %1, or give %1 an "
                                   "address in it.")
                        .arg(interfaceName));
    case Platform::ReversePathFilter::Strict:
        if (!filter.refused.isEmpty()) {
            QStringList lost;
            for (const Platform::ReversePathFilter::Refused &refused : filter.refused)
                lost << (refused.destination == QLatin1String("default")
                             ? QStringLiteral("outside the routed subnets (the route that wins: "
                                              "%1)")
                                   .arg(refused.route)
                             : QStringLiteral("in %1 (the route that wins: %2)")
                                   .arg(refused.destination, refused.route));
            return make(Finding::Blocking, Finding::ReversePathFilter, subject,
                        QStringLiteral("strict reverse-path filtering drops the answers of "
                                       "modules %1: the PC routes them back over another "
                                       "interface, so the kernel drops them before the tool "
                                       "sees them.")
                            .arg(lost.join(QStringLiteral("; "))),
                        QStringLiteral("Make it loose: sysctl -w net.ipv4.conf.all.rp_filter=2 "
                                       "net.ipv4.conf.%1.rp_filter=2, or route the modules' "
                                       "subnet over %1.")
                            .arg(interfaceName));
        }
        // The kernel was asked and refused nothing, and some default route exists, so answers from
        // other subnets come back over this interface.
        if (filter.kernelAsked && filter.routesKnown
            && (filter.defaultRouteHere || filter.defaultRouteElsewhere))
            return make(Finding::Ok, Finding::ReversePathFilter, subject,
                        QStringLiteral("strict reverse-path filtering, and the PC routes the "
                                       "answers of modules outside its subnets back over this "
                                       "interface."));
        // Without the kernel's answer, only a default route over this interface itself counts as
        // Ok.
        if (filter.routesKnown && filter.defaultRouteHere)
            return make(Finding::Ok, Finding::ReversePathFilter, subject,
                        QStringLiteral("strict reverse-path filtering, with the default route "
                                       "over this interface: answers from modules outside its "
                                       "subnets pass."));
        // Otherwise it warns. The wording is chosen in order: routes unknown first, then a default
        // route over another interface, else no default route.
        return make(Finding::Warning, Finding::ReversePathFilter, subject,
                    QStringLiteral("strict reverse-path filtering, and the default route %1: "
                                   "answers from modules outside %2's subnets are dropped "
                                   "before the tool sees them.")
                        .arg(!filter.routesKnown ? QStringLiteral("is unknown")
                                 : filter.defaultRouteElsewhere
                                 ? QStringLiteral("leads over another interface")
                                 : QStringLiteral("is missing"),
                             interfaceName),
                    QStringLiteral("Make it loose (2) for %1, or give %1 an address in the "
                                   "modules' subnet.")
                        .arg(interfaceName));
    }
    // Reached only when the mode holds a value outside the four handled above.
    return Finding();
}

// One finding per scan interface, in list order; without a platform each one is NotChecked with
// "no platform".
QList<Finding> reversePathFindings(Platform::NetworkPlatform *platform,
                                   const QList<InterfaceSnapshot> &scanInterfaces)
{
    QList<Finding> findings;
    for (const InterfaceSnapshot &interface : scanInterfaces) {
        Platform::ReversePathFilter filter;
        if (platform)
            filter = platform->reversePathFilter(interface.name);
        else
            filter.reason = QStringLiteral("no platform");
        findings << reversePathFinding(interface.name, filter);
    }
    return findings;
}
