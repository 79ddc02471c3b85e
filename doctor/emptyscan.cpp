#include "doctor/emptyscan.h"

namespace {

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

} // namespace

EmptyScanCause emptyScanCause(const QList<InterfaceSnapshot> &chosen, bool portTaken)
{
    const QList<InterfaceSnapshot> candidates = usable(chosen);
    if (candidates.isEmpty())
        return EmptyScanCause::NoUsableInterface;
    if (portTaken)
        return EmptyScanCause::PortTaken;
    const bool anyLink = std::any_of(candidates.cbegin(), candidates.cend(),
                                     [](const InterfaceSnapshot &i) { return i.running; });
    return anyLink ? EmptyScanCause::NoAnswer : EmptyScanCause::NoLink;
}

QString emptyScanMessage(const QList<InterfaceSnapshot> &chosen, bool portTaken)
{
    const QString more = QStringLiteral(" (voriza-cli doctor tells more)");
    switch (emptyScanCause(chosen, portTaken)) {
    case EmptyScanCause::NoUsableInterface:
        return QStringLiteral("Nothing found: no usable network interface (none is up with an "
                              "IPv4 address)")
            + more;
    case EmptyScanCause::PortTaken:
        return QStringLiteral("Nothing found: UDP port 9801 is taken by another program") + more;
    case EmptyScanCause::NoLink:
        return QStringLiteral("Nothing found: no link on %1 (cable unplugged?)")
                   .arg(names(usable(chosen)))
            + more;
    case EmptyScanCause::NoAnswer:
        return QStringLiteral("Nothing found: no module answered on %1").arg(names(usable(chosen)))
            + more;
    }
    return QString();
}
