/*
 * Picks the single most likely reason a scan found no module and words it as one line. The checks
 * run in a fixed order. First comes no usable chosen interface, which becomes NoLink when some
 * interface lacks link. Then comes a taken port, and then whether any usable interface is running;
 * only when one is does the cause become NoAnswer. emptyScanMessage recomputes the interface lists
 * to name the interfaces concerned.
 */
#include "doctor/emptyscan.h"

namespace {

// Usable here means scanEntry gives a non-null IP for the interface; the chosen order is kept.
QList<InterfaceSnapshot> usable(const QList<InterfaceSnapshot> &chosen)
{
    QList<InterfaceSnapshot> list;
    for (const InterfaceSnapshot &interface : chosen) {
        if (!scanEntry(interface).ip().isNull())
            list << interface;
    }
    return list;
}

QString names(const QList<InterfaceSnapshot> &interfaces)
{
    QStringList list;
    for (const InterfaceSnapshot &interface : interfaces)
        list << interface.name;
    return list.join(QStringLiteral(", "));
}

// Entries whose broadcast is null or not IPv4 do not count.
bool hasBroadcastEntry(const InterfaceSnapshot &interface)
{
    return std::any_of(interface.ipv4.cbegin(), interface.ipv4.cend(),
                       [](const QNetworkAddressEntry &entry) {
                           return entry.broadcast().protocol() == QAbstractSocket::IPv4Protocol;
                       });
}

} // namespace

QStringList interfacesWithoutLink(const QList<InterfaceSnapshot> &all)
{
    QStringList names;
    for (const InterfaceSnapshot &interface : all) {
        // An interface switched off by the administrator is not a missing link, so such interfaces
        // are left out.
        if (interface.loopback || !hasBroadcastEntry(interface)
            || interface.details.admin == Platform::InterfaceDetails::AdminDown)
            continue;
        const bool noCarrier = interface.details.carrier == Platform::InterfaceDetails::NoCarrier;
        // Listed when neither up nor running, or when up while the platform reports no carrier. An
        // interface that is up but not running, with the carrier anything other than NoCarrier, is
        // not listed.
        if ((!interface.up && !interface.running) || (interface.up && noCarrier))
            names << interface.name;
    }
    return names;
}

namespace {

QList<InterfaceSnapshot> unplugged(const QList<InterfaceSnapshot> &chosen,
                                   const QList<InterfaceSnapshot> &all)
{
    // An empty all stands for the chosen list, both for the names and for the snapshots matched to
    // them.
    const QStringList names = interfacesWithoutLink(all.isEmpty() ? chosen : all);
    QList<InterfaceSnapshot> list;
    for (const InterfaceSnapshot &interface : all.isEmpty() ? chosen : all) {
        if (names.contains(interface.name))
            list << interface;
    }
    return list;
}

} // namespace

EmptyScanCause emptyScanCause(const QList<InterfaceSnapshot> &chosen, bool portTaken,
                              const QList<InterfaceSnapshot> &all)
{
    const QList<InterfaceSnapshot> candidates = usable(chosen);
    // With nothing usable, a chosen or other interface without link turns the cause into NoLink.
    if (candidates.isEmpty())
        return unplugged(chosen, all).isEmpty() ? EmptyScanCause::NoUsableInterface
                                                : EmptyScanCause::NoLink;
    if (portTaken)
        return EmptyScanCause::PortTaken;
    const bool anyLink = std::any_of(candidates.cbegin(), candidates.cend(),
                                     [](const InterfaceSnapshot &i) { return i.running; });
    // Usable interfaces exist but none is running, which counts as NoLink too.
    return anyLink ? EmptyScanCause::NoAnswer : EmptyScanCause::NoLink;
}

QString emptyScanMessage(const QList<InterfaceSnapshot> &chosen, bool portTaken,
                         const QList<InterfaceSnapshot> &all)
{
    const QString more = QStringLiteral(" (voriza-cli doctor tells more)");
    switch (emptyScanCause(chosen, portTaken, all)) {
    case EmptyScanCause::NoUsableInterface:
        return QStringLiteral("Nothing found: no usable network interface (none is up with an "
                              "IPv4 address)")
            + more;
    case EmptyScanCause::PortTaken:
        return QStringLiteral("Nothing found: UDP port 9801 is taken by another program") + more;
    case EmptyScanCause::NoLink: {
        // NoLink comes two ways: with usable interfaces, those are named; with none, the unplugged
        // ones found in all (or in chosen) are named.
        const QList<InterfaceSnapshot> candidates = usable(chosen);
        return QStringLiteral("Nothing found: no link on %1 (cable unplugged?)")
                   .arg(names(candidates.isEmpty() ? unplugged(chosen, all) : candidates))
            + more;
    }
    case EmptyScanCause::NoAnswer:
        return QStringLiteral("Nothing found: no module answered on %1").arg(names(usable(chosen)))
            + more;
    }
    return QString();
}
