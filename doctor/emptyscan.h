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

// chosen: the interfaces the window scans on, as they are now.
EmptyScanCause emptyScanCause(const QList<InterfaceSnapshot> &chosen, bool portTaken);
QString emptyScanMessage(const QList<InterfaceSnapshot> &chosen, bool portTaken);
