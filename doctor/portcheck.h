#pragma once

#include "doctor/finding.h"
#include "doctor/interfacecheck.h"
#include "doctor/platform.h"

#include <QList>

// The ports the tool needs locally, and the host firewall and reverse-path
// filter in the way of its traffic.

struct PortProbe
{
    quint16 port = 0;
    bool bindable = false; // this process could bind it (and let it go again)
    QString bindError;
    Platform::PortUse use; // the other sockets on it, as the platform tells
};

// Binds UDP `port` on every IPv4 address for a moment, as the tool does,
// and asks the platform who else holds it.
PortProbe probeUdpPort(quint16 port, Platform::NetworkPlatform *platform);

// UDP 9801 receives every answer: taken, no scan works. UDP 9800 is only
// the source port of the limited broadcast: taken, it goes out from another.
Finding portFinding(const PortProbe &probe);

QList<Finding> firewallFindings(Platform::NetworkPlatform *platform,
                                const QList<InterfaceSnapshot> &scanInterfaces);

QList<Finding> reversePathFindings(Platform::NetworkPlatform *platform,
                                   const QList<InterfaceSnapshot> &scanInterfaces);

// Maps the platform's answers to findings; apart for the tests.
Finding reversePathFinding(const QString &interfaceName, const Platform::ReversePathFilter &filter);
