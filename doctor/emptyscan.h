#pragma once

#include "doctor/interfacecheck.h"

#include <QList>
#include <QString>

// What the window says in one line when a scan ends with no module: the
// first thing in the way that Qt alone can tell, with no platform help and
// no box to click away. The full check is `voriza-cli doctor`.
enum class EmptyScanCause {
    NoUsableInterface, // none of the chosen interfaces is up with an IPv4 broadcast address
    PortTaken, // UDP 9801 could not be bound
    NoLink, // every usable chosen interface is without link
    NoAnswer, // the scan ran and nobody answered
};

// chosen: the interfaces the window scans on, as they are now; all: every
// interface now (empty: only the chosen ones), where an unplugged one that
// no scan could use shows.
EmptyScanCause emptyScanCause(const QList<InterfaceSnapshot> &chosen, bool portTaken,
                              const QList<InterfaceSnapshot> &all = {});
QString emptyScanMessage(const QList<InterfaceSnapshot> &chosen, bool portTaken,
                         const QList<InterfaceSnapshot> &all = {});

// Interfaces with an IPv4 broadcast address that Qt does not call up or
// running: on Linux, switched on with nothing at the other end of the cable
// (Qt reports the operational state). No scan uses them until the link is
// back. Loopback and tunnels (no broadcast address) are never among them.
QStringList interfacesWithoutLink(const QList<InterfaceSnapshot> &all);
