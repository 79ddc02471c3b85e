/*
 * Compares a plan's rows with the modules a scan found, and turns a scan into an as-built plan.
 * comparePlan first indexes the found modules by serial, MAC, IP-SB and IP-AS. It matches each row
 * by serial, or by MAC when no serial matched, and records which row claimed which module. It then
 * compares the planned fields through differencesOf and checks the planned ip against its other
 * holders, using leavesAddress to let a change wait for a module that moves away. gatewayWarnings
 * works on the statuses comparePlan returns, and asBuilt passes its rows through leaveOutRepeats
 * before returning them.
 */
#include "plan/plancheck.h"

#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"
#include "rules/devicename.h"

#include <QHash>
#include <QVector>

#include <algorithm>

namespace {

// An address the module did not send shows as an empty cell on the found side of a difference.
QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

// A gateway the module does not report is no gateway, as 0.0.0.0 is.
quint32 gatewayValue(const QHostAddress &gateway)
{
    return gateway.isNull() ? 0u : gateway.toIPv4Address();
}

// Only fields the row plans are compared: an empty name, a null address or DhcpNotPlanned leaves
// the module's value unchecked. Addresses compare as 32-bit numbers.
QList<FieldDifference> differencesOf(const PlannedModule &plan, const ModuleSnapshot &found)
{
    QList<FieldDifference> differences;
    if (!plan.name.isEmpty() && plan.name != found.address.deviceName)
        differences.append({QStringLiteral("name"), plan.name, found.address.deviceName});
    if (!plan.ip.isNull() && plan.ip.toIPv4Address() != found.address.ipAddress.toIPv4Address())
        differences.append(
            {QStringLiteral("ip"), plan.ip.toString(), addressText(found.address.ipAddress)});
    if (!plan.mask.isNull() && plan.mask.toIPv4Address() != found.address.netMask.toIPv4Address())
        differences.append(
            {QStringLiteral("mask"), plan.mask.toString(), addressText(found.address.netMask)});
    if (!plan.gateway.isNull()
        && plan.gateway.toIPv4Address() != gatewayValue(found.address.gateway))
        differences.append({QStringLiteral("gateway"), plan.gateway.toString(),
                            addressText(found.address.gateway)});
    // The link-local check below runs only when DHCP does not already differ, so a row gets at
    // most one dhcp difference.
    const bool dhcpDiffers = (plan.dhcp == PlannedModule::DhcpEnable && !usesDhcp(found))
        || (plan.dhcp == PlannedModule::DhcpDisable && usesDhcp(found));
    if (dhcpDiffers)
        differences.append({QStringLiteral("dhcp"), dhcpText(plan.dhcp), found.address.dhcp});
    // On a link-local address the module found no DHCP server: DHCP is
    // switched on, but not working as planned.
    else if (plan.dhcp == PlannedModule::DhcpEnable
             && found.address.ipAddress.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16))
        differences.append({QStringLiteral("dhcp"), dhcpText(plan.dhcp),
                            QStringLiteral("%1, no DHCP server (ip %2)")
                                .arg(found.address.dhcp, found.address.ipAddress.toString())});
    return differences;
}

// Whether the plan takes a found module off the IP-SB it holds now.
bool leavesAddress(const PlannedModule &plan, const ModuleSnapshot &found)
{
    if (!plan.ip.isNull())
        return plan.ip.toIPv4Address() != found.address.ipAddress.toIPv4Address();
    return plan.dhcp == PlannedModule::DhcpEnable && !usesDhcp(found);
}

} // namespace

QString moduleLabel(const ModuleSnapshot &module)
{
    return module.address.serialNo.isEmpty() ? QStringLiteral("MAC ") + module.address.macText
                                             : QStringLiteral("serial ") + module.address.serialNo;
}

bool usesDhcp(const ModuleSnapshot &module)
{
    // A substring test, so both "Enable" and "Enable Sync" count; any other text, the empty one
    // included, means fixed addressing.
    return module.address.dhcp.contains(QLatin1String("nable"));
}

QHostAddress protocolAddress(const ModuleSnapshot &module)
{
    // Modules on a protocol that is not Ethernet-based have no IP-AS here, so they never conflict
    // through one. A protocolIp text that does not parse as IPv4 also gives a null address.
    if (!isEthernetProtocol(module.protocolNumber))
        return {};
    const QHostAddress address(module.protocolIp);
    return address.protocol() == QAbstractSocket::IPv4Protocol ? address : QHostAddress();
}

QString statusText(ModuleStatus::Status status)
{
    switch (status) {
    case ModuleStatus::AsPlanned:
        return QStringLiteral("as planned");
    case ModuleStatus::Differs:
        return QStringLiteral("differs");
    case ModuleStatus::Missing:
        return QStringLiteral("missing");
    case ModuleStatus::Unexpected:
        return QStringLiteral("unexpected");
    case ModuleStatus::Conflict:
        return QStringLiteral("conflict");
    }
    // Reached only for a value outside the enum, which gives empty text.
    return {};
}

QList<ModuleStatus> comparePlan(const QList<PlannedModule> &plan,
                                const QVector<ModuleSnapshot> &found)
{
    // For a serial or MAC the first found module in scan order wins, so a row matches the earlier
    // of two that share one. Addresses keep every holder, since several modules may share one.
    QHash<QString, int> bySerial;
    QHash<QString, int> byMac;
    QHash<quint32, QList<int>> byIp;
    QHash<quint32, QList<int>> byProtocolIp;
    for (int i = 0; i < found.size(); ++i) {
        const ModuleSnapshot &f = found.at(i);
        if (!f.address.serialNo.isEmpty() && !bySerial.contains(f.address.serialNo))
            bySerial.insert(f.address.serialNo, i);
        if (!f.address.macText.isEmpty() && !byMac.contains(f.address.macText))
            byMac.insert(f.address.macText, i);
        if (!f.address.ipAddress.isNull())
            byIp[f.address.ipAddress.toIPv4Address()].append(i);
        const QHostAddress protocolIp = protocolAddress(f);
        if (!protocolIp.isNull())
            byProtocolIp[protocolIp.toIPv4Address()].append(i);
    }

    // Which plan row names which found module, both ways.
    QList<ModuleStatus> statuses;
    QVector<int> rowOfFound(found.size(), -1);
    QVector<int> foundOfRow(plan.size(), -1);
    for (int row = 0; row < plan.size(); ++row) {
        const PlannedModule &p = plan.at(row);
        ModuleStatus status;
        status.planned = row;
        // Serial beats MAC: a row with both matches the serial's module, and its MAC only
        // cross-checks that module below.
        const int serialMatch = p.serial.isEmpty() ? -1 : bySerial.value(p.serial, -1);
        const int macMatch = p.mac.isEmpty() ? -1 : byMac.value(p.mac, -1);
        status.found = serialMatch >= 0 ? serialMatch : macMatch;
        // The branches run in order. A row is missing when neither key matched. It is a conflict
        // when the serial's module has another MAC, when the serial was given but only the MAC
        // matched, or when an earlier row already claimed the module. Only a row that passes all
        // of them is recorded in rowOfFound and foundOfRow, so of two rows naming one module the
        // later one is flagged, citing the earlier one's line.
        if (status.found < 0) {
            status.status = ModuleStatus::Missing;
        } else if (serialMatch >= 0 && !p.mac.isEmpty()
                   && found.at(serialMatch).address.macText != p.mac) {
            status.status = ModuleStatus::Conflict;
            status.reason = QStringLiteral("serial %1 was found with MAC %2, not %3")
                                .arg(p.serial, found.at(serialMatch).address.macText, p.mac);
        } else if (serialMatch < 0 && !p.serial.isEmpty()) {
            status.status = ModuleStatus::Conflict;
            status.reason = QStringLiteral("MAC %1 was found with serial %2, not %3")
                                .arg(p.mac, found.at(macMatch).address.serialNo, p.serial);
        } else if (rowOfFound.at(status.found) >= 0) {
            status.status = ModuleStatus::Conflict;
            status.reason = QStringLiteral("the module is also planned on line %1")
                                .arg(plan.at(rowOfFound.at(status.found)).line);
        } else {
            rowOfFound[status.found] = row;
            foundOfRow[row] = status.found;
        }
        statuses.append(status);
    }

    // At this point only plan rows are listed, and every row that is neither missing nor
    // conflicting still holds the default AsPlanned. This pass therefore visits exactly the
    // matched rows.
    for (ModuleStatus &status : statuses) {
        if (status.status != ModuleStatus::AsPlanned)
            continue;
        const PlannedModule &p = plan.at(status.planned);
        const ModuleSnapshot &f = found.at(status.found);
        status.differences = differencesOf(p, f);
        status.status
            = status.differences.isEmpty() ? ModuleStatus::AsPlanned : ModuleStatus::Differs;
        // A row without a planned ip has no target address to check for holders.
        if (p.ip.isNull())
            continue;

        const quint32 ip = p.ip.toIPv4Address();
        QStringList reasons;
        // Every module whose IP-AS is the target is a reason, the row's own module included, since
        // no planned change moves a protocol address.
        for (int other : byProtocolIp.value(ip)) {
            reasons.append(
                other == status.found
                    ? QStringLiteral("ip %1 is the module's own IP-AS").arg(p.ip.toString())
                    : QStringLiteral("ip %1 is the IP-AS of %2")
                          .arg(p.ip.toString(), moduleLabel(found.at(other))));
        }
        for (int other : byIp.value(ip)) {
            if (other == status.found)
                continue;
            // A holder that no row claimed has rowOfFound -1, so it is never expected to move and
            // always blocks the address.
            const int otherRow = rowOfFound.at(other);
            if (otherRow >= 0 && leavesAddress(plan.at(otherRow), found.at(other)))
                continue; // the change waits for it to leave
            // Two planned modules that share an address now (as new modules
            // do, and as the as-built plan lists them): the one planned on
            // it stays, the other's row does not plan its address.
            if (otherRow >= 0 && p.ip.toIPv4Address() == f.address.ipAddress.toIPv4Address()
                && plan.at(otherRow).ip.isNull())
                continue;
            reasons.append(
                otherRow >= 0 ? QStringLiteral("ip %1 is held by %2, planned on line %3 to keep it")
                                    .arg(p.ip.toString(), moduleLabel(found.at(other)))
                                    .arg(plan.at(otherRow).line)
                              : QStringLiteral("ip %1 is held by %2, which is not in the plan")
                                    .arg(p.ip.toString(), moduleLabel(found.at(other))));
        }
        // All reasons go into one text joined with semicolons. A Differs row becomes a conflict
        // and keeps its differences.
        if (!reasons.isEmpty()) {
            status.status = ModuleStatus::Conflict;
            status.reason = reasons.join(QStringLiteral("; "));
        }
    }

    // A module a conflicting row names is reported there, not once more.
    QVector<bool> named(found.size(), false);
    // Conflicting rows still carry the module they matched, so that module is marked named here
    // and is not listed again as unexpected. Only missing rows leave found at -1.
    for (const ModuleStatus &s : statuses) {
        if (s.found >= 0)
            named[s.found] = true;
    }
    for (int i = 0; i < found.size(); ++i) {
        if (named.at(i))
            continue;
        ModuleStatus status;
        status.status = ModuleStatus::Unexpected;
        status.found = i;
        statuses.append(status);
    }
    return statuses;
}

QList<PlanProblem> gatewayWarnings(const QList<PlannedModule> &plan,
                                   const QVector<ModuleSnapshot> &found,
                                   const QList<ModuleStatus> &statuses)
{
    QList<PlanProblem> warnings;
    for (const ModuleStatus &status : statuses) {
        // Unexpected modules have no row. DHCP rows and rows without address fields plan no
        // gateway to judge.
        if (status.planned < 0)
            continue;
        const PlannedModule &p = plan.at(status.planned);
        if (p.dhcp == PlannedModule::DhcpEnable || !p.plansAddress())
            continue;
        // A missing module has no found values, so only the planned fields count, and a row that
        // leaves ip or mask empty is skipped below.
        const network_address *f = status.found >= 0 ? &found.at(status.found).address : nullptr;
        const auto effective
            = [f](const QHostAddress &planned, QHostAddress network_address::*field) {
                  return !planned.isNull() || !f ? planned : f->*field;
              };
        const QHostAddress ip = effective(p.ip, &network_address::ipAddress);
        const QHostAddress mask = effective(p.mask, &network_address::netMask);
        const QHostAddress gateway(gatewayValue(effective(p.gateway, &network_address::gateway)));
        QString message;
        if (ip.isNull() || mask.isNull() || validateAddress(ip, gateway, mask, &message) != 0)
            continue; // refused, or not known before the scan
        const QString doubt = gatewayDoubt(ip, gateway, mask);
        if (!doubt.isEmpty())
            warnings.append({p.line, QStringLiteral("%1: %2").arg(p.label(), doubt)});
    }
    return warnings;
}

bool allAsPlanned(const QList<ModuleStatus> &statuses)
{
    // An empty list gives true, as all_of does on an empty range.
    return std::all_of(statuses.cbegin(), statuses.cend(),
                       [](const ModuleStatus &s) { return s.status == ModuleStatus::AsPlanned; });
}

QList<PlannedModule> asBuilt(const QVector<ModuleSnapshot> &found, QStringList *notes)
{
    QList<PlannedModule> plan;
    QHash<quint32, int> holderOf; // ip -> the found module that keeps it in the plan
    const auto note = [notes](const QString &text) {
        if (notes)
            notes->append(text);
    };
    for (int i = 0; i < found.size(); ++i) {
        const ModuleSnapshot &f = found.at(i);
        PlannedModule p;
        // Lines count from 2, the first row after the header line that writePlan writes first, so
        // notes and later checks point at the line a written file would have.
        p.line = plan.size() + 2;
        p.serial = f.address.serialNo;
        p.mac = f.address.macText;
        // An invalid name is left out with a note, so that parsePlan does not refuse the row when
        // the plan is read back. An empty name is left out without one.
        if (isValidDeviceName(f.address.deviceName))
            p.name = f.address.deviceName;
        else if (!f.address.deviceName.isEmpty())
            note(QStringLiteral("%1: the name \"%2\" does not match the module's rules and "
                                "is left out")
                     .arg(moduleLabel(f), f.address.deviceName));
        // DHCP modules get no address fields, since parsePlan refuses an Enable row that plans
        // any.
        if (usesDhcp(f)) {
            p.dhcp = PlannedModule::DhcpEnable;
        } else {
            p.dhcp = PlannedModule::DhcpDisable;
            // Mask and gateway are set even when the ip is left out below, so a module that shares
            // an address still plans those two.
            p.mask = f.address.netMask;
            p.gateway = f.address.gateway;
            const quint32 ip
                = f.address.ipAddress.isNull() ? 0u : f.address.ipAddress.toIPv4Address();
            // The first module in scan order keeps a shared address; later ones get a note and no
            // ip.
            if (holderOf.contains(ip)) {
                note(QStringLiteral("%1 shares ip %2 with %3: a plan gives an address to one "
                                    "module, so its ip is left out")
                         .arg(moduleLabel(f), f.address.ipAddress.toString(),
                              moduleLabel(found.at(holderOf.value(ip)))));
            } else {
                holderOf.insert(ip, i);
                p.ip = f.address.ipAddress;
            }
        }
        plan.append(p);
    }
    // Modules with one serial (a copied configuration) or one MAC.
    leaveOutRepeats(&plan, notes);
    return plan;
}
