#pragma once

#include "plan/plancheck.h"

#include <QHostAddress>
#include <QList>
#include <QString>

// One change to send to one module.
struct PlannedChange
{
    enum Kind {
        Name, // setDeviceName
        Address, // changeIp: fixed ip, mask and gateway (DHCP off)
        Dhcp, // enableDhcp
    };

    Kind kind = Name;
    int planned = -1; // index into the plan's modules
    int found = -1; // index into the found modules
    QString name; // Name: the new name
    QHostAddress from; // the module's IP-SB when the change is sent
    QHostAddress ip; // Address: the whole triple that is sent
    QHostAddress mask;
    QHostAddress gateway;
    // Address: the first step of a swap, to the free address given for it;
    // a later change of the same module takes it on to its planned address.
    bool parking = false;
    // Positions in the order of the changes that must have succeeded before
    // this one may be sent: the moves that free its address.
    QList<int> after;

    // What the change does, for lists and the journal: "name a -> b",
    // "ip 10.0.0.5 -> 10.0.0.7 mask ... ".
    QString description(const ModuleSnapshot &found) const;
};

// A module whose changes are not sent, and why.
struct Refusal
{
    int planned = -1;
    int found = -1;
    QString reason;
};

struct ChangeOrder
{
    QList<PlannedChange> changes; // in the order to send them
    QList<Refusal> refusals;
};

// Orders the changes of every module that differs from its plan, so that no
// change asks for an address another module still holds:
//
// - names first: they go to the module's current address and free nothing;
// - then the address changes, each after the moves that free its address,
//   in the plan's order where there is a choice;
// - modules that hold each other's planned address (a swap, a ring) cannot
//   be ordered: with a free `parking` address one of them moves there first
//   and on to its planned address once the others have moved; without one
//   they are refused with the reason, as are the modules waiting for them.
//
// A refused module gets no change at all, not even its name. A module in
// conflict gets none either, also when another row names it without one:
// both rows are refused with the check's reason. The parking address is
// used only when a ring needs it, only for a module found on
// `parkingInterface` (any, when empty), and only while no module holds it
// as IP-SB (one that leaves it earlier in the order frees it); one that a
// found module holds as IP-AS, or that the plan gives to a module, is never
// used. Each reason not to use it is a refusal of its own (found -1).
ChangeOrder orderChanges(const QList<PlannedModule> &plan, const QVector<ModuleSnapshot> &found,
                         const QList<ModuleStatus> &statuses,
                         const QHostAddress &parking = QHostAddress(),
                         const QString &parkingInterface = QString());

// One of the PC's addresses, as the interface it is on has it.
struct PcSubnet
{
    QString interfaceName;
    QHostAddress address;
    int prefixLength = 24;
};

// Why `parking` cannot be the free address to move modules through, or an
// empty text when it can: an IPv4 host address inside one of the PC's
// subnets (so that the PC reaches the module there), not that subnet's
// network or broadcast address, not the PC's own address, not a loopback,
// multicast or "any" address. *interfaceName gets the interface whose
// subnet holds it. Whether a module answers for it is the order's question.
QString parkingProblem(const QHostAddress &parking, const QList<PcSubnet> &subnets,
                       QString *interfaceName = nullptr);
