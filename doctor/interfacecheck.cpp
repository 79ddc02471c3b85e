/*
 * Builds the doctor's picture of the PC's network interfaces and decides which of them a broadcast
 * scan would use. takeInterfaceSnapshot joins Qt's interface list with the platform's details
 * (kind, carrier, admin state). scanEntry holds the one rule for usability, and checkInterfaces
 * applies it twice: first to gather candidates, then to give each checked interface its findings.
 * After that come the blocking, summary and stored-choice findings, and the list of scan
 * interfaces. A snapshot is taken first and then handed to checkInterfaces together with the
 * requested names and the choice that readStoredChoice returns.
 */
#include "doctor/interfacecheck.h"

#include "engine/toolsettings.h"

#include <QNetworkInterface>

namespace {

bool isSelfAssigned(const QHostAddress &address)
{
    return address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
}

// The platform's carrier reading decides when it has one. Only when it is unknown does Qt's
// running flag stand in: carrier unknown with running false means no link, while carrier present
// with running false still counts as link.
bool hasNoLink(const InterfaceSnapshot &interface)
{
    const auto carrier = interface.details.carrier;
    return carrier == Platform::InterfaceDetails::NoCarrier
        || (carrier == Platform::InterfaceDetails::CarrierUnknown && !interface.running);
}

// Empty when the platform did not check the interface or gave it no kind; tunnel wins over
// virtual, so a tunnel that is also virtual reads like "wireguard (tunnel)".
QString kindText(const InterfaceSnapshot &interface)
{
    const Platform::InterfaceDetails &details = interface.details;
    if (!details.checked || details.kind.isEmpty())
        return QString();
    if (details.isTunnel)
        return details.kind + QStringLiteral(" (tunnel)");
    if (details.isVirtual)
        return details.kind + QStringLiteral(" (virtual)");
    return details.kind;
}

QString summary(const InterfaceSnapshot &interface, const QNetworkAddressEntry &entry)
{
    QStringList parts;
    parts << QStringLiteral("up");
    parts << (hasNoLink(interface) ? QStringLiteral("no link") : QStringLiteral("link present"));
    parts << addressText(entry) + QStringLiteral(" broadcast ") + entry.broadcast().toString();
    const QString kind = kindText(interface);
    if (!kind.isEmpty())
        parts << kind;
    if (!interface.details.bridge.isEmpty())
        parts << QStringLiteral("port of bridge ") + interface.details.bridge;
    return parts.join(QStringLiteral(", "));
}

QString namesOf(const QList<InterfaceSnapshot> &interfaces)
{
    QStringList names;
    for (const InterfaceSnapshot &interface : interfaces)
        names << interface.name;
    return names.join(QStringLiteral(", "));
}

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

// A request may name the system name or the shown name; the empty check keeps an interface without
// a shown name from matching an empty requested entry.
bool isRequested(const InterfaceSnapshot &interface, const QStringList &requested)
{
    return requested.contains(interface.name)
        || (!interface.humanName.isEmpty() && requested.contains(interface.humanName));
}

} // namespace

// The ip/prefix form used in findings and in the scan line.
QString addressText(const QNetworkAddressEntry &entry)
{
    return entry.ip().toString() + QLatin1Char('/') + QString::number(entry.prefixLength());
}

QList<InterfaceSnapshot> takeInterfaceSnapshot(Platform::NetworkPlatform *platform)
{
    QList<InterfaceSnapshot> snapshot;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        InterfaceSnapshot s;
        s.name = interface.name();
        s.humanName = interface.humanReadableName();
        s.hardwareAddress = interface.hardwareAddress();
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        s.up = flags.testFlag(QNetworkInterface::IsUp);
        s.running = flags.testFlag(QNetworkInterface::IsRunning);
        s.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // Only IPv4 entries are kept, since a scan broadcasts on IPv4 alone; an interface with
            // only IPv6 ends up with an empty list and a NoIpv4 finding.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                s.ipv4.append(entry);
        }
        // Without a platform the details keep their default values.
        if (platform)
            s.details = platform->interfaceDetails(s.name);
        // When the platform knows the admin state it replaces Qt's up flag. An adapter switched on
        // with its cable pulled therefore counts as up, and it reaches the no-link findings rather
        // than being reported as down.
        if (s.details.admin != Platform::InterfaceDetails::AdminUnknown) {
            // Switched on but not up for Qt: nothing at the other end.
            if (s.details.admin == Platform::InterfaceDetails::AdminUp && !s.up
                && s.details.carrier == Platform::InterfaceDetails::CarrierUnknown)
                s.details.carrier = Platform::InterfaceDetails::NoCarrier;
            s.up = s.details.admin == Platform::InterfaceDetails::AdminUp;
        }
        snapshot.append(s);
    }
    return snapshot;
}

QNetworkAddressEntry scanEntry(const InterfaceSnapshot &interface)
{
    if (!interface.up || interface.loopback)
        return QNetworkAddressEntry();
    for (const QNetworkAddressEntry &entry : interface.ipv4) {
        // A point-to-point entry has a null broadcast address, so this test picks the first entry
        // that really has one.
        if (entry.broadcast().protocol() == QAbstractSocket::IPv4Protocol)
            return entry;
    }
    return QNetworkAddressEntry();
}

StoredChoice readStoredChoice()
{
    StoredChoice choice;
    // The window's choice: read here, never written.
    choice.hardwareAddresses = readStoredInterfaceChoice(&choice.present);
    return choice;
}

InterfacePlan checkInterfaces(const QList<InterfaceSnapshot> &all, const QStringList &requested,
                              const StoredChoice &stored)
{
    InterfacePlan plan;
    QList<InterfaceSnapshot> candidates;
    QStringList present;
    QStringList known;
    // First pass: present lists system names for the unknown-name message; known also holds shown
    // names, so a request in either form is accepted; candidates are the usable interfaces.
    for (const InterfaceSnapshot &interface : all) {
        present << interface.name;
        known << interface.name << interface.humanName;
        if (!scanEntry(interface).ip().isNull())
            candidates << interface;
    }
    for (const InterfaceSnapshot &interface : qAsConst(candidates)) {
        // No requested names means every candidate is scanned on.
        if (requested.isEmpty() || isRequested(interface, requested))
            plan.scanInterfaces << interface;
    }

    // Why an interface is left out only matters when it was asked for, or
    // when nothing is left to scan on: then it may be the one the modules
    // are behind.
    const bool nothingUsable = plan.scanInterfaces.isEmpty();
    // Second pass, over all interfaces and not just candidates, so that every left-out interface
    // gets its reason. When names were requested, the others get no findings at all.
    for (const InterfaceSnapshot &interface : all) {
        if (!requested.isEmpty() && !isRequested(interface, requested))
            continue;
        // With eth0 usable, wlan0 down and no request, wlan0's finding is only Info. If wlan0 had
        // been requested, or if nothing were usable, it would be a Warning.
        const Finding::Severity leftOut
            = (nothingUsable || !requested.isEmpty()) ? Finding::Warning : Finding::Info;
        const QString &name = interface.name;
        const QNetworkAddressEntry entry = scanEntry(interface);

        // The branches test in the same order as scanEntry, so each interface gets exactly one
        // main finding: loopback, down, no IPv4, no broadcast, or usable.
        if (interface.loopback) {
            plan.findings << make(Finding::Info, Finding::InterfaceIgnored, name,
                                  QStringLiteral("loopback: a scan does not use it."));
        } else if (!interface.up) {
            plan.findings << make(leftOut, Finding::InterfaceDown, name,
                                  QStringLiteral("down: a scan does not use it."),
                                  QStringLiteral("If the modules are behind it, switch the "
                                                 "adapter on (enable it, plug in the cable)."));
        } else if (interface.ipv4.isEmpty()) {
            plan.findings << make(
                leftOut, Finding::NoIpv4, name,
                QStringLiteral("up, but without an IPv4 address: a scan does not use it."),
                QStringLiteral("If the modules are behind it, give it an IPv4 address (static, or "
                               "from a DHCP server)."));
        } else if (entry.ip().isNull()) {
            // Reached when IPv4 entries exist but none has a broadcast address; the first entry is
            // shown.
            plan.findings << make(
                leftOut, Finding::NoBroadcast, name,
                QStringLiteral("has %1 but no broadcast address (a point-to-point link, as "
                               "a VPN has): a scan does not use it.")
                    .arg(addressText(interface.ipv4.first())));
        } else {
            // A usable interface may get further findings below, beside this one: no link, a
            // self-assigned address, and tunnel or virtual.
            plan.findings << make(Finding::Ok, Finding::InterfaceUsable, name,
                                  summary(interface, entry) + QLatin1Char('.'));
            if (hasNoLink(interface)) {
                plan.findings << make(
                    Finding::Warning, Finding::NoCarrier, name,
                    QStringLiteral("no link: the cable is unplugged, or the switch or module at "
                                   "the other end is off. No module can answer on it."),
                    QStringLiteral("Plug in the cable to the modules' network and check the "
                                   "link LED."));
            }
            if (isSelfAssigned(entry.ip())) {
                plan.findings << make(
                    Finding::Warning, Finding::SelfAssigned, name,
                    QStringLiteral("self-assigned address %1 (no DHCP server answered). Modules "
                                   "still answer the broadcast, but their web page and service "
                                   "file need an address in their subnet.")
                        .arg(entry.ip().toString()),
                    QStringLiteral("Give the adapter a static address in the modules' subnet."));
            }
            if (interface.details.isTunnel) {
                plan.findings << make(
                    Finding::Warning, Finding::VirtualInterface, name,
                    QStringLiteral("looks like a VPN or tunnel (%1): a scan broadcasts on it, "
                                   "but no module answers through it.")
                        .arg(interface.details.kind),
                    QStringLiteral("Leave it out: untick it in \"Select Interfaces\", or name the "
                                   "modules' adapter with --interface."));
            } else if (interface.details.isVirtual && candidates.size() > 1) {
                // A virtual interface is mentioned only when there is more than one candidate,
                // that is, when there is a choice to make.
                plan.findings << make(
                    Finding::Info, Finding::VirtualInterface, name,
                    QStringLiteral("virtual (%1), as virtual machines and containers make: a "
                                   "scan uses it when it is chosen.")
                        .arg(interface.details.kind));
            }
        }
    }

    // A requested name that matches neither a system name nor a shown name blocks; the action
    // lists the system names.
    for (const QString &name : requested) {
        if (!known.contains(name)) {
            plan.findings << make(
                Finding::Blocking, Finding::UnknownInterface, name,
                QStringLiteral("there is no interface of this name."),
                QStringLiteral("The interfaces here: %1.").arg(present.join(QStringLiteral(", "))));
        }
    }

    // Returns early: with nothing to scan on there is no scan line, no no-link escalation and no
    // stored-choice finding.
    if (nothingUsable) {
        plan.findings << make(
            Finding::Blocking, Finding::NoUsableInterface, QStringLiteral("scan"),
            requested.isEmpty()
                ? QStringLiteral("no interface can be used for a scan: none is up with an IPv4 "
                                 "address and a broadcast address.")
                : QStringLiteral("none of the named interfaces can be used for a scan."),
            QStringLiteral("Connect the PC to the modules' network and give that adapter an "
                           "IPv4 address (static, or from a DHCP server)."));
        return plan;
    }

    // NoCarrier findings become blocking only when every scan interface lacks link. With eth0
    // without link and wlan0 linked, the eth0 warning stays a warning.
    bool anyLink = false;
    for (const InterfaceSnapshot &interface : qAsConst(plan.scanInterfaces))
        anyLink = anyLink || !hasNoLink(interface);
    if (!anyLink) {
        for (Finding &finding : plan.findings) {
            if (finding.kind == Finding::NoCarrier)
                finding.severity = Finding::Blocking;
        }
    }

    QStringList used;
    for (const InterfaceSnapshot &interface : qAsConst(plan.scanInterfaces))
        used << interface.name + QStringLiteral(" (") + addressText(scanEntry(interface))
                + QLatin1Char(')');
    plan.findings << make(Finding::Info, Finding::ScanInterfaces, QStringLiteral("scan"),
                          QStringLiteral("a scan uses %1.").arg(used.join(QStringLiteral(", "))));

    // The window only asks when nothing was requested and more than one interface is usable. The
    // stored choice is matched by hardware address, and an interface without one is never counted
    // as ticked.
    if (requested.isEmpty() && candidates.size() > 1) {
        QList<InterfaceSnapshot> ticked;
        for (const InterfaceSnapshot &interface : qAsConst(candidates)) {
            if (!interface.hardwareAddress.isEmpty()
                && stored.hardwareAddresses.contains(interface.hardwareAddress))
                ticked << interface;
        }
        QString what;
        // Three outcomes: no stored choice, a stored choice that matches no candidate, or the
        // matching names listed.
        if (!stored.present)
            what = QStringLiteral("%1 interfaces are usable and no choice is stored: the window "
                                  "asks at its next start which to scan on.")
                       .arg(candidates.size());
        else if (ticked.isEmpty())
            what = QStringLiteral("%1 interfaces are usable; the stored choice names none of "
                                  "them: the window asks at its next start with none ticked.")
                       .arg(candidates.size());
        else
            what = QStringLiteral("%1 interfaces are usable; the window asks at start which to "
                                  "scan on and ticks the stored choice: %2.")
                       .arg(candidates.size())
                       .arg(namesOf(ticked));
        plan.findings << make(Finding::Info, Finding::StoredChoice, QStringLiteral("scan"), what);
    }
    return plan;
}
