#pragma once

#include "doctor/platform.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// What the Linux implementation reads, taken apart by pure functions over
// the text the system gave (tested with fixed texts).
namespace LinuxParse {

// Socket inodes bound to local `port` in a /proc/net/{udp,udp6,tcp,tcp6}
// table; for TCP only listening sockets.
QList<quint64> socketInodes(const QByteArray &table, quint16 port, bool listeningOnly);

// The inode of a /proc/<pid>/fd link target "socket:[12345]"; 0 otherwise.
quint64 socketInode(const QString &linkTarget);

// The interfaces that carry a default route in /proc/net/route.
QStringList defaultRouteInterfaces(const QByteArray &routeTable);

// One IPv4 route of `ip -j route show`.
struct Route
{
    QString destination; // "default", "192.168.5.0/24", "10.0.0.7"
    QHostAddress network;
    int prefixLength = 0;
    QString device;
    QString gateway;
    int metric = 0;
    bool connected = false; // the subnet of an address of the interface
    QString text() const; // as `ip route` shows it
};
QList<Route> routes(const QByteArray &ipJson);

// The route the kernel takes to `address` in one table: the longest
// prefix, then the lowest metric. -1: none.
int winningRoute(const QList<Route> &routes, const QHostAddress &address);

// An address that the route leads to and no more specific route of the
// table takes away; null when there is none to name.
QHostAddress sampleAddress(const QList<Route> &routes, int route);

// Interface name -> kind from `ip -j -d link show`: the link's info_kind
// ("veth", "wireguard", "bridge", ...), "tun" or "tap" for tun devices.
QHash<QString, QString> linkKinds(const QByteArray &ipJson);

// Kind and flags from what /sys/class/net/<if> holds.
struct SysfsLink
{
    int type = -1; // ARPHRD_* from "type"
    QString devType; // DEVTYPE= of "uevent"
    QString tunFlags; // "tun_flags", empty when absent
    bool isBridge = false; // has "bridge/"
    bool hasDevice = false; // has "device" (a real adapter behind it)
    bool isWireless = false; // has "wireless/" or "phy80211"
    QString ipKind; // from linkKinds, empty when unknown
};
void classify(const SysfsLink &link, Platform::InterfaceDetails *details);

// The effective reverse-path filter mode: the higher of the "all" and the
// interface value. Values as in /proc/sys/net/ipv4/conf/*/rp_filter.
Platform::ReversePathFilter::Mode reversePathMode(int all, int interface);

} // namespace LinuxParse
