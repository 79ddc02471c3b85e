#pragma once

#include "plan/plancheck.h"
#include "plan/planfile.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// What the table's "Plan" column shows of a plan check: each found module's
// verdict, and a row for each planned module that did not answer.

struct PlanVerdict
{
    bool shown = false; // false: the module is no business of the plan
    ModuleStatus::Status status = ModuleStatus::AsPlanned;
    // "as planned", "differs: name, ip", "unexpected", "conflict: why",
    // "missing".
    QString text;
    // "differs": one line per field, "field: planned → found"; "conflict":
    // the reason; the line of the plan the module is on.
    QString toolTip;
    // The verdict's own text colour: the row's background keeps the
    // diagnosis.
    QColor colour;

    bool needsWork() const { return shown && status != ModuleStatus::AsPlanned; }
};

QColor verdictColour(ModuleStatus::Status status);

// One verdict per found module (indices of the scan's records). A module
// named by two rows in conflict shows the conflict.
QVector<PlanVerdict> verdictsOfFound(const QList<ModuleStatus> &statuses,
                                     const QList<PlannedModule> &plan, int foundCount);

// A planned module that did not answer, as a table row: the fifteen cells
// with what the plan says of it (serial, MAC, name, addresses, DHCP), the
// verdict "missing".
struct PlaceholderRow
{
    QStringList cells;
    PlanVerdict verdict;
};

QList<PlaceholderRow> placeholderRows(const QList<ModuleStatus> &statuses,
                                      const QList<PlannedModule> &plan);
