#pragma once

#include "doctor/finding.h"
#include "doctor/interfacecheck.h"
#include "protocol/nx4data.h"

#include <QHostAddress>
#include <QList>
#include <QString>

// A test scan's answers are module snapshots (protocol/nx4data.h), one per
// module and interface it answered on, each with the interface's name: a
// module that answers on two interfaces gives two.

// What the answers of a test scan on `scanned` tell, as pure functions:

// how many modules answered on each interface, and where none did;
QList<Finding> answersPerInterface(const QList<ModuleSnapshot> &answers,
                                   const QList<InterfaceSnapshot> &scanned);
// modules outside every IPv4 subnet of the PC, by their subnet, each with an
// address the PC could take to reach them;
QList<Finding> modulesOutsideSubnets(const QList<ModuleSnapshot> &answers,
                                     const QList<InterfaceSnapshot> &all);
// IP-SBs that more than one module (by serial) uses;
QList<Finding> duplicateIpSb(const QList<ModuleSnapshot> &answers);
// modules missing on an interface that other modules answered on as well,
// once the interfaces are seen to share the modules' network.
QList<Finding> answeringOnOneInterfaceOnly(const QList<ModuleSnapshot> &answers,
                                           const QList<InterfaceSnapshot> &scanned);

// All of them, in that order.
QList<Finding> analyseScan(const QList<ModuleSnapshot> &answers,
                           const QList<InterfaceSnapshot> &scanned,
                           const QList<InterfaceSnapshot> &all);

// A host address of address/mask's subnet for the PC: the highest one that
// no answer uses as IP-SB or gateway. Null when the subnet has no room
// (a mask of /31 or /32, or none).
QHostAddress freeAddressFor(const QHostAddress &address, const QHostAddress &mask,
                            const QList<ModuleSnapshot> &answers);
