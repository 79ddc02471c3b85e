#include "plan/plancheck.h"

#include "protocol/nx4data.h"
#include "rules/addressvalidation.h"
#include "rules/devicename.h"

#include <QHash>
#include <QVector>

#include <algorithm>

namespace {

QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

// A gateway the module does not report is no gateway, as 0.0.0.0 is.
quint32 gatewayValue(const QHostAddress &gateway)
{
    return gateway.isNull() ? 0u : gateway.toIPv4Address();
}

QList<FieldDifference> differencesOf(const PlannedModule &plan, const FoundModule &found)
{
    QList<FieldDifference> differences;
    if (!plan.name.isEmpty() && plan.name != found.name)
        differences.append({QStringLiteral("name"), plan.name, found.name});
    if (!plan.ip.isNull() && plan.ip.toIPv4Address() != found.ip.toIPv4Address())
        differences.append({QStringLiteral("ip"), plan.ip.toString(), addressText(found.ip)});
    if (!plan.mask.isNull() && plan.mask.toIPv4Address() != found.mask.toIPv4Address())
        differences.append({QStringLiteral("mask"), plan.mask.toString(), addressText(found.mask)});
    if (!plan.gateway.isNull() && plan.gateway.toIPv4Address() != gatewayValue(found.gateway))
        differences.append(
            {QStringLiteral("gateway"), plan.gateway.toString(), addressText(found.gateway)});
    const bool dhcpDiffers = (plan.dhcp == PlannedModule::DhcpEnable && !found.usesDhcp())
        || (plan.dhcp == PlannedModule::DhcpDisable && found.usesDhcp());
    if (dhcpDiffers)
        differences.append({QStringLiteral("dhcp"), dhcpText(plan.dhcp), found.dhcp});
    // On a link-local address the module found no DHCP server: DHCP is
    // switched on, but not working as planned.
    else if (plan.dhcp == PlannedModule::DhcpEnable
             && found.ip.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16))
        differences.append(
            {QStringLiteral("dhcp"), dhcpText(plan.dhcp),
             QStringLiteral("%1, no DHCP server (ip %2)").arg(found.dhcp, found.ip.toString())});
    return differences;
}

// Whether the plan takes a found module off the IP-SB it holds now.
bool leavesAddress(const PlannedModule &plan, const FoundModule &found)
{
    if (!plan.ip.isNull())
        return plan.ip.toIPv4Address() != found.ip.toIPv4Address();
    return plan.dhcp == PlannedModule::DhcpEnable && !found.usesDhcp();
}

} // namespace

QString FoundModule::label() const
{
    return serial.isEmpty() ? QStringLiteral("MAC ") + mac : QStringLiteral("serial ") + serial;
}

FoundModule foundModule(const ModuleSnapshot &record)
{
    FoundModule found;
    found.serial = record.address.serialNo;
    found.mac = record.address.macText;
    found.name = record.address.deviceName;
    found.ip = record.address.ipAddress;
    found.mask = record.address.netMask;
    found.gateway = record.address.gateway;
    found.dhcp = record.address.dhcp;
    if (isEthernetProtocol(record.protocolNumber)) {
        const QHostAddress protocolIp(record.protocolIp);
        if (protocolIp.protocol() == QAbstractSocket::IPv4Protocol)
            found.protocolIp = protocolIp;
    }
    found.swUpdateRunning = record.swUpdateRunning;
    return found;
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
    return {};
}

QList<ModuleStatus> comparePlan(const QList<PlannedModule> &plan, const QList<FoundModule> &found)
{
    QHash<QString, int> bySerial;
    QHash<QString, int> byMac;
    QHash<quint32, QList<int>> byIp;
    QHash<quint32, QList<int>> byProtocolIp;
    for (int i = 0; i < found.size(); ++i) {
        const FoundModule &f = found.at(i);
        if (!f.serial.isEmpty() && !bySerial.contains(f.serial))
            bySerial.insert(f.serial, i);
        if (!f.mac.isEmpty() && !byMac.contains(f.mac))
            byMac.insert(f.mac, i);
        if (!f.ip.isNull())
            byIp[f.ip.toIPv4Address()].append(i);
        if (!f.protocolIp.isNull())
            byProtocolIp[f.protocolIp.toIPv4Address()].append(i);
    }

    // Which plan row names which found module, both ways.
    QList<ModuleStatus> statuses;
    QVector<int> rowOfFound(found.size(), -1);
    QVector<int> foundOfRow(plan.size(), -1);
    for (int row = 0; row < plan.size(); ++row) {
        const PlannedModule &p = plan.at(row);
        ModuleStatus status;
        status.planned = row;
        const int serialMatch = p.serial.isEmpty() ? -1 : bySerial.value(p.serial, -1);
        const int macMatch = p.mac.isEmpty() ? -1 : byMac.value(p.mac, -1);
        status.found = serialMatch >= 0 ? serialMatch : macMatch;
        if (status.found < 0) {
            status.status = ModuleStatus::Missing;
        } else if (serialMatch >= 0 && !p.mac.isEmpty() && found.at(serialMatch).mac != p.mac) {
            status.status = ModuleStatus::Conflict;
            status.reason = QStringLiteral("serial %1 was found with MAC %2, not %3")
                                .arg(p.serial, found.at(serialMatch).mac, p.mac);
        } else if (serialMatch < 0 && !p.serial.isEmpty()) {
            status.status = ModuleStatus::Conflict;
            status.reason = QStringLiteral("MAC %1 was found with serial %2, not %3")
                                .arg(p.mac, found.at(macMatch).serial, p.serial);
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

    for (ModuleStatus &status : statuses) {
        if (status.status != ModuleStatus::AsPlanned)
            continue;
        const PlannedModule &p = plan.at(status.planned);
        const FoundModule &f = found.at(status.found);
        status.differences = differencesOf(p, f);
        status.status
            = status.differences.isEmpty() ? ModuleStatus::AsPlanned : ModuleStatus::Differs;
        if (p.ip.isNull())
            continue;

        const quint32 ip = p.ip.toIPv4Address();
        QStringList reasons;
        for (int other : byProtocolIp.value(ip)) {
            reasons.append(
                other == status.found
                    ? QStringLiteral("ip %1 is the module's own IP-AS").arg(p.ip.toString())
                    : QStringLiteral("ip %1 is the IP-AS of %2")
                          .arg(p.ip.toString(), found.at(other).label()));
        }
        for (int other : byIp.value(ip)) {
            if (other == status.found)
                continue;
            const int otherRow = rowOfFound.at(other);
            if (otherRow >= 0 && leavesAddress(plan.at(otherRow), found.at(other)))
                continue; // the change waits for it to leave
            // Two planned modules that share an address now (as new modules
            // do, and as the as-built plan lists them): the one planned on
            // it stays, the other's row does not plan its address.
            if (otherRow >= 0 && p.ip.toIPv4Address() == f.ip.toIPv4Address()
                && plan.at(otherRow).ip.isNull())
                continue;
            reasons.append(
                otherRow >= 0 ? QStringLiteral("ip %1 is held by %2, planned on line %3 to keep it")
                                    .arg(p.ip.toString(), found.at(other).label())
                                    .arg(plan.at(otherRow).line)
                              : QStringLiteral("ip %1 is held by %2, which is not in the plan")
                                    .arg(p.ip.toString(), found.at(other).label()));
        }
        if (!reasons.isEmpty()) {
            status.status = ModuleStatus::Conflict;
            status.reason = reasons.join(QStringLiteral("; "));
        }
    }

    // A module a conflicting row names is reported there, not once more.
    QVector<bool> named(found.size(), false);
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
                                   const QList<FoundModule> &found,
                                   const QList<ModuleStatus> &statuses)
{
    QList<PlanProblem> warnings;
    for (const ModuleStatus &status : statuses) {
        if (status.planned < 0)
            continue;
        const PlannedModule &p = plan.at(status.planned);
        if (p.dhcp == PlannedModule::DhcpEnable || !p.plansAddress())
            continue;
        const FoundModule *f = status.found >= 0 ? &found.at(status.found) : nullptr;
        const auto effective = [f](const QHostAddress &planned, QHostAddress FoundModule::*field) {
            return !planned.isNull() || !f ? planned : f->*field;
        };
        const QHostAddress ip = effective(p.ip, &FoundModule::ip);
        const QHostAddress mask = effective(p.mask, &FoundModule::mask);
        const QHostAddress gateway(gatewayValue(effective(p.gateway, &FoundModule::gateway)));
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
    return std::all_of(statuses.cbegin(), statuses.cend(),
                       [](const ModuleStatus &s) { return s.status == ModuleStatus::AsPlanned; });
}

QList<PlannedModule> asBuilt(const QList<FoundModule> &found, QStringList *notes)
{
    QList<PlannedModule> plan;
    QHash<quint32, int> holderOf; // ip -> the found module that keeps it in the plan
    const auto note = [notes](const QString &text) {
        if (notes)
            notes->append(text);
    };
    for (int i = 0; i < found.size(); ++i) {
        const FoundModule &f = found.at(i);
        PlannedModule p;
        p.line = plan.size() + 2;
        p.serial = f.serial;
        p.mac = f.mac;
        if (isValidDeviceName(f.name))
            p.name = f.name;
        else if (!f.name.isEmpty())
            note(QStringLiteral("%1: the name \"%2\" does not match the module's rules and "
                                "is left out")
                     .arg(f.label(), f.name));
        if (f.usesDhcp()) {
            p.dhcp = PlannedModule::DhcpEnable;
        } else {
            p.dhcp = PlannedModule::DhcpDisable;
            p.mask = f.mask;
            p.gateway = f.gateway;
            const quint32 ip = f.ip.isNull() ? 0u : f.ip.toIPv4Address();
            if (holderOf.contains(ip)) {
                note(QStringLiteral("%1 shares ip %2 with %3: a plan gives an address to one "
                                    "module, so its ip is left out")
                         .arg(f.label(), f.ip.toString(), found.at(holderOf.value(ip)).label()));
            } else {
                holderOf.insert(ip, i);
                p.ip = f.ip;
            }
        }
        plan.append(p);
    }
    // Modules with one serial (a copied configuration) or one MAC.
    leaveOutRepeats(&plan, notes);
    return plan;
}
