#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>

// What the network check needs from the operating system beyond Qt's
// QNetworkInterface and sockets. One implementation per system; where a
// system offers no way to look, the answer says "not checked" (checked =
// false, or state NotChecked) with the reason, and the report says so.
namespace Platform {

enum class Transport { Udp, Tcp };

struct InterfaceDetails
{
    bool checked = false; // false: the kind and link are unknown here
    // As the system names the kind: "ethernet", "wifi", "loopback", "veth",
    // "tun", "tap", "wireguard", "bridge", "vlan", "ppp", "dummy", ...
    QString kind;
    bool isVirtual = false; // no network adapter behind it
    bool isTunnel = false; // a VPN or tunnel: answers never come this way
    enum Carrier { CarrierUnknown, CarrierPresent, NoCarrier } carrier = CarrierUnknown;
    QString operState; // "up", "down", "lowerlayerdown", ...; empty: unknown
    // Switched on by the user (IFF_UP), whatever the cable says. Qt's IsUp
    // on Linux is the operational state: an unplugged cable reads as down.
    enum Admin { AdminUnknown, AdminUp, AdminDown } admin = AdminUnknown;
    QString bridge; // the bridge this interface is a port of, if any
};

struct PortHolder
{
    qint64 pid = -1; // -1: the socket exists, but its process was not found
    QString program;
};

struct PortUse
{
    bool checked = false;
    QString reason; // why not checked
    QList<PortHolder> holders; // the processes with a socket bound to the port
};

// One kind of traffic the tool needs, asked of the host firewall.
struct Traffic
{
    Transport transport = Transport::Udp;
    bool incoming = true;
    quint16 localPort = 0;
    quint16 remotePort = 0;
    bool reply = false; // part of a connection the PC opened (TCP from 9802)
    QString interfaceName; // empty: any
    // The PC's address on that interface: the destination of what comes in,
    // the source of what goes out. Null: unknown.
    QHostAddress localAddress;
};

struct FirewallVerdict
{
    enum State { NotChecked, Passes, Dropped, MaybeDropped } state = NotChecked;
    QString reason; // NotChecked: why
    QString rule; // Dropped/MaybeDropped: where and what, as the system shows it
};

struct ReversePathFilter
{
    enum Mode { NotChecked, Off, Strict, Loose } mode = NotChecked;
    QString reason; // NotChecked: why
    // Whether the PC has a default route, and over this interface: with
    // strict filtering, answers from addresses outside the interface's
    // subnets pass only when the route to them leads over it.
    bool routesKnown = false;
    bool defaultRouteHere = false;
    bool defaultRouteElsewhere = false;
    // The kernel's own route lookup for answers coming in on this interface
    // from each routed destination (filtering on): those it refuses, each
    // with the route that wins for them.
    struct Refused
    {
        QString destination; // "192.168.5.0/24", or "default"
        QString route; // as `ip route` shows it: "192.168.5.0/24 dev pcb"
    };
    bool kernelAsked = false;
    QList<Refused> refused;
};

class NetworkPlatform
{
public:
    NetworkPlatform() = default;
    virtual ~NetworkPlatform() = default;
    NetworkPlatform(const NetworkPlatform &) = delete;
    NetworkPlatform &operator=(const NetworkPlatform &) = delete;

    virtual QString systemName() const = 0;
    virtual InterfaceDetails interfaceDetails(const QString &interfaceName) = 0;
    // Sockets bound to the local port, other than this process's own.
    virtual PortUse portUse(Transport transport, quint16 port) = 0;
    virtual FirewallVerdict firewall(const Traffic &traffic) = 0;
    virtual ReversePathFilter reversePathFilter(const QString &interfaceName) = 0;
};

// The implementation for the system this is built for.
std::unique_ptr<NetworkPlatform> createNetworkPlatform();

} // namespace Platform
