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
    QString description(const FoundModule &found) const;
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
// A refused module gets no change at all, not even its name. Conflicting
// modules are refused with the check's reason. A parking address
// that any found module holds as IP-SB or IP-AS, or that the plan gives to a
// module, is refused and not used.
ChangeOrder orderChanges(const QList<PlannedModule> &plan, const QList<FoundModule> &found,
                         const QList<ModuleStatus> &statuses,
                         const QHostAddress &parking = QHostAddress());
