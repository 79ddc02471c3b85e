#pragma once

#include "plan/planfile.h"
#include "protocol/nx4data.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// A plan is checked against the scan's own values (ModuleSnapshot): found
// module i is the scan's module i. The functions below read a module the
// way the plan's texts name it and its comparisons need it.

// "serial X", or "MAC Y" for a module that sent no serial.
QString moduleLabel(const ModuleSnapshot &module);

// Whether the module has DHCP switched on, by the text it sent ("Enable",
// "Enable Sync").
bool usesDhcp(const ModuleSnapshot &module);

// The module's IP-AS, null unless its protocol is Ethernet-based and it
// sent an IPv4 address: a protocol address the plan cannot move.
QHostAddress protocolAddress(const ModuleSnapshot &module);

struct FieldDifference
{
    QString field; // a column of the plan file
    QString planned;
    QString found;

    bool operator==(const FieldDifference &other) const
    {
        return field == other.field && planned == other.planned && found == other.found;
    }
};

// One line of a plan check: a planned module, a found one, or both.
struct ModuleStatus
{
    enum Status { AsPlanned, Differs, Missing, Unexpected, Conflict };

    Status status = AsPlanned;
    int planned = -1; // index into the plan's modules, -1 for an unexpected module
    int found = -1; // index into the found modules, -1 for a missing one
    QList<FieldDifference> differences;
    QString reason; // why a conflict is one
};

QString statusText(ModuleStatus::Status status);

// Compares the plan with the modules a scan found: one status for every
// planned module, in the plan's order, then one for every found module the
// plan does not name, in the scan's order.
//
// A planned IP-SB that another found module holds is a conflict unless that
// module is itself planned to leave it (then the change waits for it), or
// both hold it already and the other's row plans no address (modules that
// share an address, as the as-built plan lists them); one that is any found
// module's IP-AS is always a conflict, as the plan cannot
// move a protocol address.
QList<ModuleStatus> comparePlan(const QList<PlannedModule> &plan,
                                const QVector<ModuleSnapshot> &found);

// Planned gateways the address rules allow but that are unlikely to route
// (gatewayDoubt), judged with the addresses each module will have: the
// planned ones, and the module's own where the plan leaves a field empty.
// One warning per plan line; they do not make the plant differ.
QList<PlanProblem> gatewayWarnings(const QList<PlannedModule> &plan,
                                   const QVector<ModuleSnapshot> &found,
                                   const QList<ModuleStatus> &statuses);

// True when every line is as planned.
bool allAsPlanned(const QList<ModuleStatus> &statuses);

// The as-built plan of what was found: every module by serial and MAC with
// its name, its fixed addresses (or DHCP). So that the plan can be read
// back, names the module's rules refuse are left out, and of modules that
// share an address (as new modules do) only the first keeps it in the plan;
// *notes says what was left out, one line each.
QList<PlannedModule> asBuilt(const QVector<ModuleSnapshot> &found, QStringList *notes = nullptr);
