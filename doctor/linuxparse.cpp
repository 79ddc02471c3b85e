/*
 * Pure parsers for what Linux reports: the /proc/net socket and route tables, the JSON of ip for
 * routes and link kinds, sysfs attributes turned into a kind with tunnel and virtual flags, and
 * rp_filter values. They keep no state between calls; the Linux platform reads the files or runs
 * the tools and passes the text here. winningRoute and sampleAddress work on the list that routes
 * returns, by index.
 */
#include "doctor/linuxparse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace LinuxParse {

namespace {

// ARPHRD_* values of linux/if_arp.h that name a tunnel or a link without
// any link layer.
constexpr int ArpPpp = 512;
constexpr int ArpTunnel = 768;
constexpr int ArpSit = 776;
constexpr int ArpIpGre = 778;
constexpr int ArpLoopback = 772;
constexpr int ArpNone = 65534;
constexpr int ArpEther = 1;

// The tun and tap bits of a tun device's tun_flags, as in the kernel's IFF_TUN and IFF_TAP.
constexpr int TunFlag = 0x0001;
constexpr int TapFlag = 0x0002;

// Kinds counted as tunnels; kind may come from ip's info_kind, from the tun type or from DEVTYPE.
bool isTunnelKind(const QString &kind)
{
    static const QStringList tunnels
        = {QStringLiteral("tun"),    QStringLiteral("wireguard"), QStringLiteral("ppp"),
           QStringLiteral("ipip"),   QStringLiteral("gre"),       QStringLiteral("sit"),
           QStringLiteral("vti"),    QStringLiteral("ip6tnl"),    QStringLiteral("ipip6"),
           QStringLiteral("gretap"), QStringLiteral("xfrm"),      QStringLiteral("vxlan")};
    return tunnels.contains(kind);
}

} // namespace

QList<quint64> socketInodes(const QByteArray &table, quint16 port, bool listeningOnly)
{
    QList<quint64> inodes;
    const QList<QByteArray> lines = table.split('\n');
    // Starts at 1 to skip the header line.
    for (int i = 1; i < lines.size(); ++i) {
        // simplified collapses the column padding so fields split on single spaces; ten fields are
        // needed because the inode is field 9.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QByteArray &local = fields.at(1);
        // The port follows the last colon in hex: "0100007F:1F90" gives port 0x1F90, that is 8080.
        const int colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        const uint localPort = local.mid(colon + 1).toUInt(&ok, 16);
        if (!ok || localPort != port)
            continue;
        // Field 3 is the socket state, and "0A" is the listening state; UDP tables are called with
        // listeningOnly false and skip this test.
        if (listeningOnly && fields.at(3) != "0A")
            continue;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        // Inode 0 and repeats are dropped, so each socket is counted once.
        if (ok && inode != 0 && !inodes.contains(inode))
            inodes << inode;
    }
    return inodes;
}

quint64 socketInode(const QString &linkTarget)
{
    // Anything other than a socket link target, such as a file path or pipe, yields 0, which
    // callers treat as no socket.
    static const QRegularExpression pattern(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    const QRegularExpressionMatch match = pattern.match(linkTarget);
    return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

QStringList defaultRouteInterfaces(const QByteArray &routeTable)
{
    constexpr uint RouteUp = 0x0001;
    QStringList names;
    const QList<QByteArray> lines = routeTable.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const uint flags = fields.at(3).toUInt(&ok, 16);
        // A zero destination (field 1) with a zero mask (field 7) is a default route, and RouteUp
        // must be set in the hex flags; a line like "eth0 00000000 ... 0003 ..." with flags 0003
        // qualifies.
        if (fields.at(1) == "00000000" && fields.at(7) == "00000000" && ok && (flags & RouteUp)) {
            const QString name = QString::fromLatin1(fields.at(0));
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

QString Route::text() const
{
    QString words = destination;
    if (!gateway.isEmpty())
        words += QStringLiteral(" via ") + gateway;
    words += QStringLiteral(" dev ") + device;
    if (metric)
        words += QStringLiteral(" metric ") + QString::number(metric);
    return words;
}

QList<Route> routes(const QByteArray &ipJson)
{
    QList<Route> list;
    // Unparsable output gives an empty array and so an empty list.
    const QJsonArray entries = QJsonDocument::fromJson(ipJson).array();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        // A route without a type counts as unicast.
        if (!type.isEmpty() && type != QLatin1String("unicast"))
            continue; // local, broadcast, unreachable, blackhole, ...
        Route route;
        route.destination = entry.value(QStringLiteral("dst")).toString();
        route.device = entry.value(QStringLiteral("dev")).toString();
        route.gateway = entry.value(QStringLiteral("gateway")).toString();
        route.metric = entry.value(QStringLiteral("metric")).toInt();
        // Routes the kernel added for an interface's own subnet carry protocol "kernel".
        route.connected
            = entry.value(QStringLiteral("protocol")).toString() == QLatin1String("kernel");
        if (route.destination == QLatin1String("default")) {
            route.network = QHostAddress(QHostAddress::AnyIPv4);
            route.prefixLength = 0;
        } else {
            const QPair<QHostAddress, int> subnet
                = QHostAddress::parseSubnet(route.destination.contains(QLatin1Char('/'))
                                                ? route.destination
                                                : route.destination + QStringLiteral("/32"));
            if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            route.network = subnet.first;
            route.prefixLength = subnet.second;
        }
        // Routes without a device are dropped, so every route in the list has one.
        if (!route.device.isEmpty())
            list << route;
    }
    return list;
}

int winningRoute(const QList<Route> &routes, const QHostAddress &address)
{
    int best = -1;
    for (int i = 0; i < routes.size(); ++i) {
        const Route &route = routes.at(i);
        if (!address.isInSubnet(route.network, route.prefixLength))
            continue;
        if (best < 0 || route.prefixLength > routes.at(best).prefixLength
            || (route.prefixLength == routes.at(best).prefixLength
                && route.metric < routes.at(best).metric))
            best = i;
    }
    return best;
}

// route must be a valid index into routes.
QHostAddress sampleAddress(const QList<Route> &routes, int route)
{
    const Route &target = routes.at(route);
    QList<QHostAddress> tries;
    if (target.prefixLength == 0) {
        // Addresses set aside for documentation: on no plant, and routed by
        // the default route unless a table says otherwise.
        for (const char *text : {"198.51.100.1", "203.0.113.1", "192.0.2.1", "100.64.0.1"})
            tries << QHostAddress(QLatin1String(text));
    } else {
        const quint32 base = target.network.toIPv4Address();
        tries << QHostAddress(target.prefixLength >= 31 ? base : base + 1);
        if (target.prefixLength < 30)
            tries << QHostAddress(base + (quint32(1) << (32 - target.prefixLength)) - 2);
    }
    for (const QHostAddress &address : qAsConst(tries)) {
        const int wins = winningRoute(routes, address);
        // An address counts only if a route with the target's prefix length wins for it. When a
        // more specific route takes the address away, the next try is used, and when every try is
        // taken the result is null.
        if (wins >= 0 && routes.at(wins).prefixLength == target.prefixLength)
            return address;
    }
    return QHostAddress();
}

QHash<QString, QString> linkKinds(const QByteArray &ipJson)
{
    QHash<QString, QString> kinds;
    const QJsonArray links = QJsonDocument::fromJson(ipJson).array();
    for (const QJsonValue &value : links) {
        const QJsonObject link = value.toObject();
        const QJsonObject info = link.value(QStringLiteral("linkinfo")).toObject();
        QString kind = info.value(QStringLiteral("info_kind")).toString();
        // For tun devices the info_data type ("tun" or "tap") replaces the generic kind.
        if (kind == QLatin1String("tun")) {
            const QString type = info.value(QStringLiteral("info_data"))
                                     .toObject()
                                     .value(QStringLiteral("type"))
                                     .toString();
            if (!type.isEmpty())
                kind = type;
        }
        if (!kind.isEmpty())
            kinds.insert(link.value(QStringLiteral("ifname")).toString(), kind);
    }
    return kinds;
}

// The order of the tests sets precedence: loopback, then tun flags, bridge, ip's kind, wireless,
// DEVTYPE, and finally the ARP type. tun_flags is parsed with base 0, so "0x1002" has the tap bit
// and gives "tap".
void classify(const SysfsLink &link, Platform::InterfaceDetails *details)
{
    QString kind;
    if (link.type == ArpLoopback) {
        kind = QStringLiteral("loopback");
    } else if (!link.tunFlags.isEmpty()) {
        bool ok = false;
        const int flags = link.tunFlags.toInt(&ok, 0);
        kind = ok && (flags & TapFlag) ? QStringLiteral("tap")
            : ok && (flags & TunFlag)  ? QStringLiteral("tun")
                                       : link.ipKind;
    } else if (link.isBridge || link.devType == QLatin1String("bridge")) {
        kind = QStringLiteral("bridge");
    } else if (!link.ipKind.isEmpty()) {
        kind = link.ipKind;
    } else if (link.devType == QLatin1String("wlan") || link.isWireless) {
        kind = QStringLiteral("wifi");
    } else if (!link.devType.isEmpty()) {
        kind = link.devType; // "wireguard", "vlan", ...
    } else if (link.type == ArpPpp) {
        kind = QStringLiteral("ppp");
    } else if (link.type == ArpEther) {
        kind = QStringLiteral("ethernet");
    } else if (link.type == ArpNone || link.type == ArpTunnel || link.type == ArpSit
               || link.type == ArpIpGre) {
        kind = QStringLiteral("tunnel");
    } else {
        kind = QStringLiteral("link type %1").arg(link.type);
    }
    // Whichever branch gave "ethernet", a wireless adapter is named wifi.
    if (kind == QLatin1String("ethernet") && link.isWireless)
        kind = QStringLiteral("wifi");

    details->kind = kind;
    // A link is a tunnel by its kind name or by an ARP type that has no Ethernet link layer.
    details->isTunnel = isTunnelKind(kind) || kind == QLatin1String("tunnel")
        || link.type == ArpNone || link.type == ArpPpp || link.type == ArpTunnel
        || link.type == ArpSit || link.type == ArpIpGre;
    // Virtual means that sysfs shows no device behind the link; loopback is excluded even though
    // it has none.
    details->isVirtual = !link.hasDevice && link.type != ArpLoopback;
}

Platform::ReversePathFilter::Mode reversePathMode(int all, int interface)
{
    // The stricter of the two values wins: all=2 with interface=1 gives Loose; a value outside 0
    // to 2 gives NotChecked.
    switch (qMax(all, interface)) {
    case 0:
        return Platform::ReversePathFilter::Off;
    case 1:
        return Platform::ReversePathFilter::Strict;
    case 2:
        return Platform::ReversePathFilter::Loose;
    default:
        return Platform::ReversePathFilter::NotChecked;
    }
}

} // namespace LinuxParse
