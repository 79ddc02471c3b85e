/*
 * Turns a plan check's statuses into what the table's Plan column shows. verdictOf makes one
 * verdict (colour, short text, tool tip) from a status; verdictsOfFound spreads these over the
 * found modules by index; placeholderRows makes a table row for each planned module that did not
 * answer. Both public functions read plan entries by a status's planned index, which must be in
 * range of the plan when it is not negative.
 */
#include "app/plan/planverdicts.h"

#include "engine/tablerow.h"

namespace {

// Joins the names of the differing fields: fields "name" and "ip" give "name, ip".
QString fieldsOf(const ModuleStatus &status)
{
    QStringList fields;
    for (const FieldDifference &difference : status.differences)
        fields.append(difference.field);
    return fields.join(QStringLiteral(", "));
}

// Starts from the status's own text and colour and adds detail by kind; the tool tip's lines are
// joined by newlines, the plan line last.
PlanVerdict verdictOf(const ModuleStatus &status, const QList<PlannedModule> &plan)
{
    PlanVerdict verdict;
    verdict.shown = true;
    verdict.status = status.status;
    verdict.colour = verdictColour(status.status);
    verdict.text = statusText(status.status);
    QStringList tip;
    switch (status.status) {
    case ModuleStatus::Differs:
        verdict.text += QStringLiteral(": ") + fieldsOf(status);
        for (const FieldDifference &difference : status.differences)
            tip.append(
                QStringLiteral("%1: %2 → %3")
                    .arg(difference.field,
                         difference.planned.isEmpty() ? QStringLiteral("-") : difference.planned,
                         difference.found.isEmpty() ? QStringLiteral("-") : difference.found));
        break;
    case ModuleStatus::Conflict:
        verdict.text += QStringLiteral(": ") + status.reason;
        tip.append(status.reason);
        break;
    case ModuleStatus::Unexpected:
        tip.append(QStringLiteral("Found, not in the plan."));
        break;
    case ModuleStatus::Missing:
        tip.append(QStringLiteral("In the plan, did not answer."));
        break;
    case ModuleStatus::AsPlanned:
        break;
    }
    // A negative planned index means the status names no plan entry, so no plan line is added.
    if (status.planned >= 0)
        tip.append(QStringLiteral("Plan line %1").arg(plan.at(status.planned).line));
    verdict.toolTip = tip.join(QLatin1Char('\n'));
    return verdict;
}

// An unset address leaves the cell empty.
QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

} // namespace

QColor verdictColour(ModuleStatus::Status status)
{
    switch (status) {
    case ModuleStatus::AsPlanned:
        return QColor(0, 120, 0);
    case ModuleStatus::Differs:
        return QColor(170, 85, 0);
    case ModuleStatus::Missing:
        return QColor(110, 110, 110);
    case ModuleStatus::Unexpected:
        return QColor(0, 70, 170);
    case ModuleStatus::Conflict:
        return QColor(190, 0, 0);
    }
    // Reached only for a value outside the five statuses, giving an invalid colour.
    return {};
}

QVector<PlanVerdict> verdictsOfFound(const QList<ModuleStatus> &statuses,
                                     const QList<PlannedModule> &plan, int foundCount)
{
    // Default verdicts are not shown, so modules no status names stay blank; statuses with a
    // negative found index (planned modules that did not answer) or one past foundCount are
    // skipped.
    QVector<PlanVerdict> verdicts(foundCount);
    for (const ModuleStatus &status : statuses) {
        if (status.found < 0 || status.found >= foundCount)
            continue;
        PlanVerdict &verdict = verdicts[status.found];
        // Of two rows naming one module, the conflict is what counts.
        if (verdict.shown && status.status != ModuleStatus::Conflict)
            continue;
        verdict = verdictOf(status, plan);
    }
    return verdicts;
}

QList<PlaceholderRow> placeholderRows(const QList<ModuleStatus> &statuses,
                                      const QList<PlannedModule> &plan)
{
    QList<PlaceholderRow> rows;
    for (const ModuleStatus &status : statuses) {
        // Only missing statuses that point to a plan entry become rows.
        if (status.status != ModuleStatus::Missing || status.planned < 0)
            continue;
        const PlannedModule &planned = plan.at(status.planned);
        PlaceholderRow row;
        // Every row gets TableColumnCount cells, empty except columns 1 to 7, which take the
        // plan's serial, MAC, name, IP, mask, gateway and DHCP.
        for (int column = 0; column < TableColumnCount; ++column)
            row.cells.append(QString());
        row.cells[1] = planned.serial;
        row.cells[2] = planned.mac;
        row.cells[3] = planned.name;
        row.cells[4] = addressText(planned.ip);
        row.cells[5] = addressText(planned.mask);
        row.cells[6] = addressText(planned.gateway);
        // A plan silent on DHCP leaves that cell empty.
        if (planned.dhcp != PlannedModule::DhcpNotPlanned)
            row.cells[7] = dhcpText(planned.dhcp);
        row.verdict = verdictOf(status, plan);
        rows.append(row);
    }
    return rows;
}
