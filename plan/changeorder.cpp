/*
 * Turns the comparison of a plan with the found modules into an ordered list of changes, plus
 * refusals with reasons. Rows that differ yield name changes, which are kept aside, and address or
 * DHCP moves. Orderer replays the plant's IP-SBs as moves are placed, so a move is placed only
 * once no other module holds its target. When every waiting move is blocked, one module of a ring
 * goes to the parking address if that is allowed and free, and moves still blocked become
 * refusals. Name changes of modules never refused then go in front, and every after index is
 * shifted by their count.
 */
#include "plan/changeorder.h"

#include "rules/addressvalidation.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace {

// An address change still to be placed in the order.
struct Move
{
    // planned and found index the plan and the found list; a Dhcp move leaves ip, mask and gateway
    // null.
    int planned = -1;
    int found = -1;
    PlannedChange::Kind kind = PlannedChange::Address;
    QHostAddress ip; // Address: where the module goes
    QHostAddress mask;
    QHostAddress gateway;
};

// A null address shows as "-", as for a module found without a gateway.
QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QStringLiteral("-") : address.toString();
}

quint32 value(const QHostAddress &address)
{
    return address.isNull() ? 0u : address.toIPv4Address();
}

bool differs(const QHostAddress &planned, const QHostAddress &found)
{
    return !planned.isNull() && value(planned) != value(found);
}

// Replays the plant while the order is built, so each placed change sees the addresses left by the
// changes before it. The plan, the found list and the order are borrowed and must outlive it.
class Orderer
{
public:
    Orderer(const QList<PlannedModule> &plan, const QVector<ModuleSnapshot> &found,
            ChangeOrder *order)
        : plan(plan)
        , found(found)
        , order(order)
    {
        // Several found modules may share one IP-SB, so each address keeps a list; every module
        // starts at the address it was found with.
        for (int i = 0; i < found.size(); ++i) {
            holders[value(found.at(i).address.ipAddress)].append(i);
            current.insert(i, found.at(i).address.ipAddress);
        }
    }

    // The modules other than the mover that hold its target now.
    QList<int> blockers(const Move &move) const
    {
        // Only an Address move has a target, so a Dhcp move never waits. The mover itself is left
        // out, so a move that keeps its ip and changes only mask or gateway is not blocked by
        // itself.
        QList<int> list;
        if (move.kind != PlannedChange::Address)
            return list;
        for (int holder : holders.value(value(move.ip))) {
            if (holder != move.found)
                list.append(holder);
        }
        return list;
    }

    // Appends one change and updates the replay. Its after list names the change that last left
    // the target and, for a parked module, its parking change, which is taken so it links only
    // once. Swap with parking .99: A .1 to .99 is change 0, so vacatedBy .1 = 0; B .2 to .1 is
    // change 1, after [0]; A .99 to .2 is change 2, after [1, 0], with from .99.
    void place(const Move &move, const QHostAddress &to, bool parking)
    {
        PlannedChange change;
        change.kind = move.kind;
        change.planned = move.planned;
        change.found = move.found;
        change.from = current.value(move.found);
        change.ip = to;
        change.mask = move.mask;
        change.gateway = move.gateway;
        change.parking = parking;
        if (move.kind == PlannedChange::Address && vacatedBy.contains(value(to)))
            change.after.append(vacatedBy.value(value(to)));
        if (parkedBy.contains(move.found))
            change.after.append(parkedBy.take(move.found));

        const int position = order->changes.size();
        order->changes.append(change);
        // A Dhcp change leaves its address too but takes none here, so its module keeps from in
        // current and holds no address afterwards.
        holders[value(change.from)].removeOne(move.found);
        vacatedBy.insert(value(change.from), position);
        if (move.kind == PlannedChange::Address) {
            holders[value(to)].append(move.found);
            current.insert(move.found, to);
        }
        if (parking)
            parkedBy.insert(move.found, position);
    }

    // Whether following "its target is held by" from the move comes back to
    // it through moves that are all still waiting: a swap or a ring.
    bool inRing(int start, const QList<Move> &moves, const QList<int> &pending,
                QStringList *members) const
    {
        // Each found module has at most one move, so its waiting move is looked up by the module.
        QHash<int, int> pendingOf; // found module -> its waiting move
        for (int m : pending)
            pendingOf.insert(moves.at(m).found, m);
        QSet<int> visited;
        int m = start;
        members->clear();
        // Only the first holder of each target is followed, and a holder with no waiting move ends
        // the walk with false. visited stops the walk, and a chain that runs into a ring without
        // its start ends with m != start: C waiting on A in an A-B swap walks C, A, B, A and gives
        // false.
        while (!visited.contains(m)) {
            visited.insert(m);
            const Move &move = moves.at(m);
            members->append(QStringLiteral("%1 (%2 -> %3)")
                                .arg(moduleLabel(found.at(move.found)),
                                     addressText(current.value(move.found)), move.ip.toString()));
            const QList<int> holding = blockers(move);
            if (holding.isEmpty() || !pendingOf.contains(holding.first()))
                return false;
            m = pendingOf.value(holding.first());
        }
        return m == start;
    }

    // The ring text comes first; otherwise the first holder of the target is named.
    QString waitingReason(const Move &move, const QList<Move> &moves, const QList<int> &pending,
                          int self) const
    {
        QStringList ring;
        if (inRing(self, moves, pending, &ring))
            return QStringLiteral("%1 hold each other's planned addresses, so none of them can "
                                  "move first; a free address to move one of them through "
                                  "resolves this")
                .arg(ring.join(QStringLiteral(", ")));
        const QList<int> holding = blockers(move);
        const QString holder
            = holding.isEmpty() ? QString() : moduleLabel(found.at(holding.first()));
        return QStringLiteral("its planned ip %1 is held by %2, which cannot move first")
            .arg(move.ip.toString(), holder);
    }

    const QList<PlannedModule> &plan;
    const QVector<ModuleSnapshot> &found;
    ChangeOrder *order;
    QHash<quint32, QList<int>> holders; // IP-SB -> found modules holding it now
    QHash<int, QHostAddress> current; // found module -> its IP-SB at this point
    QHash<quint32, int> vacatedBy; // IP-SB -> the change that last left it
    QHash<int, int> parkedBy; // found module -> its change to the parking address
};

// Why the parking address may never be used in this plant, or empty: a
// protocol address does not move, and the plan gives the address to a
// module.
QString parkingForbidden(const QHostAddress &parking, const QList<PlannedModule> &plan,
                         const QVector<ModuleSnapshot> &found)
{
    // Checks in this order: the IP-AS of any found module, the planned ip of any row, then
    // validateAddress, of whose result only the FaultIpAddress bit is tested.
    const quint32 address = value(parking);
    for (const ModuleSnapshot &f : found) {
        const QHostAddress protocolIp = protocolAddress(f);
        if (!protocolIp.isNull() && value(protocolIp) == address)
            return QStringLiteral("the free address %1 is the IP-AS of %2")
                .arg(parking.toString(), moduleLabel(f));
    }
    for (const PlannedModule &p : plan) {
        if (!p.ip.isNull() && value(p.ip) == address)
            return QStringLiteral("the free address %1 is planned for %2 on line %3")
                .arg(parking.toString(), p.label())
                .arg(p.line);
    }
    QString message;
    if (validateAddress(parking, QHostAddress(QStringLiteral("0.0.0.0")),
                        QHostAddress(QStringLiteral("255.255.255.0")), &message)
        & FaultIpAddress)
        return QStringLiteral("the free address %1: %2").arg(parking.toString(), message);
    return {};
}

} // namespace

// Name and Dhcp each give one phrase. An Address change lists only what differs: ip against from,
// and mask and gateway against the values the module was found with. So a parked module's second
// change, from the parking address, repeats any mask or gateway part of its first.
QString PlannedChange::description(const ModuleSnapshot &module) const
{
    switch (kind) {
    case Name:
        return QStringLiteral("name \"%1\" -> \"%2\"").arg(module.address.deviceName, name);
    case Dhcp:
        return QStringLiteral("dhcp %1 -> Enable (ip %2 from the DHCP server)")
            .arg(module.address.dhcp, addressText(from));
    case Address:
        break;
    }
    QStringList parts;
    if (value(from) != value(ip))
        parts.append(QStringLiteral("ip %1 -> %2").arg(addressText(from), ip.toString()));
    if (parking)
        parts.last() += QStringLiteral(" (free address, to leave its own to another module)");
    if (value(mask) != value(module.address.netMask))
        parts.append(QStringLiteral("mask %1 -> %2")
                         .arg(addressText(module.address.netMask), mask.toString()));
    if (value(gateway) != value(module.address.gateway))
        parts.append(QStringLiteral("gateway %1 -> %2")
                         .arg(addressText(module.address.gateway), gateway.toString()));
    if (usesDhcp(module))
        parts.append(QStringLiteral("dhcp %1 -> Disable").arg(module.address.dhcp)
                     + (value(from) == value(ip)
                            ? QStringLiteral(" (fixed ip %1)").arg(ip.toString())
                            : QString()));
    return parts.join(QStringLiteral(", "));
}

// The first of the PC's IPv4 subnets that contains the address decides. An empty result, with
// interfaceName set to that subnet's interface, means the address is usable; otherwise the text
// says why it is not.
QString parkingProblem(const QHostAddress &parking, const QList<PcSubnet> &subnets,
                       QString *interfaceName)
{
    if (parking.protocol() != QAbstractSocket::IPv4Protocol)
        return QStringLiteral("%1 is no IPv4 address").arg(parking.toString());
    const quint32 address = parking.toIPv4Address();
    if (address == 0 || address == 0xFFFFFFFFu || parking.isLoopback() || parking.isMulticast())
        return QStringLiteral("%1 is no address of a module").arg(parking.toString());
    QStringList known;
    for (const PcSubnet &subnet : subnets) {
        if (subnet.address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        // A prefix outside 0..32 is clamped, so the shift below stays defined.
        const int length = qBound(0, subnet.prefixLength, 32);
        known.append(QStringLiteral("%1 %2/%3")
                         .arg(subnet.interfaceName, subnet.address.toString())
                         .arg(length));
        if (!parking.isInSubnet(subnet.address, length))
            continue;
        const quint32 hostBits = length >= 32 ? 0u : (0xFFFFFFFFu >> length);
        const QString where = QStringLiteral("the subnet %1/%2 of %3")
                                  .arg(QHostAddress(address & ~hostBits).toString())
                                  .arg(length)
                                  .arg(subnet.interfaceName);
        if (address == subnet.address.toIPv4Address())
            return QStringLiteral("%1 is the PC's own address on %2")
                .arg(parking.toString(), subnet.interfaceName);
        // /31 and /32 subnets have no network or broadcast address, so these checks apply only up
        // to /30; in a /24, host bits 0 are the network and host bits 0xFF the broadcast.
        if (length <= 30 && (address & hostBits) == 0)
            return QStringLiteral("%1 is the network address of %2").arg(parking.toString(), where);
        if (length <= 30 && (address & hostBits) == hostBits)
            return QStringLiteral("%1 is the broadcast address of %2")
                .arg(parking.toString(), where);
        if (interfaceName)
            *interfaceName = subnet.interfaceName;
        return {};
    }
    // Reached only when no subnet contains the address, so known then lists every IPv4 subnet
    // given.
    return QStringLiteral("%1 is in none of the PC's subnets (%2): the PC could not reach a "
                          "module there")
        .arg(parking.toString(),
             known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", ")));
}

// The statuses are walked twice: first to find each module in conflict, then to turn rows into
// refusals, name changes and moves.
ChangeOrder orderChanges(const QList<PlannedModule> &plan, const QVector<ModuleSnapshot> &found,
                         const QList<ModuleStatus> &statuses, const QHostAddress &parking,
                         const QString &parkingInterface)
{
    ChangeOrder order;
    QList<PlannedChange> names;
    QList<Move> moves;
    // A module that one row names in conflict gets no change from any row.
    QHash<int, QString> conflicted;
    for (const ModuleStatus &status : statuses) {
        if (status.status == ModuleStatus::Conflict && status.found >= 0
            && !conflicted.contains(status.found))
            conflicted.insert(status.found,
                              QStringLiteral("the module is in conflict on line %1 (%2), so "
                                             "nothing is changed")
                                  .arg(plan.at(status.planned).line)
                                  .arg(status.reason));
    }
    for (const ModuleStatus &status : statuses) {
        // The conflict row is refused with its own reason; any other row naming that module,
        // except an Unexpected one, is refused with the conflict's message.
        if (status.status == ModuleStatus::Conflict && status.found >= 0) {
            order.refusals.append({status.planned, status.found, status.reason});
            continue;
        }
        if (status.found >= 0 && conflicted.contains(status.found)
            && status.status != ModuleStatus::Unexpected) {
            order.refusals.append({status.planned, status.found, conflicted.value(status.found)});
            continue;
        }
        // Only Differs rows lead to changes.
        if (status.status != ModuleStatus::Differs)
            continue;
        const PlannedModule &p = plan.at(status.planned);
        const ModuleSnapshot &f = found.at(status.found);

        // The name change is kept aside whatever becomes of the address move, and is dropped later
        // if the module is refused.
        if (!p.name.isEmpty() && p.name != f.address.deviceName) {
            PlannedChange change;
            change.kind = PlannedChange::Name;
            change.planned = status.planned;
            change.found = status.found;
            change.from = f.address.ipAddress;
            change.name = p.name;
            names.append(change);
        }

        Move move;
        move.planned = status.planned;
        move.found = status.found;
        // Enabling DHCP on a module already using it needs no move; otherwise the row gives a Dhcp
        // move with no addresses, which is never blocked.
        if (p.dhcp == PlannedModule::DhcpEnable) {
            if (usesDhcp(f))
                continue;
            move.kind = PlannedChange::Dhcp;
            moves.append(move);
            continue;
        }
        // Disabling DHCP counts as a change even when ip, mask and gateway already match.
        const bool change = differs(p.ip, f.address.ipAddress) || differs(p.mask, f.address.netMask)
            || (!p.gateway.isNull() && value(p.gateway) != value(f.address.gateway))
            || (p.dhcp == PlannedModule::DhcpDisable && usesDhcp(f));
        if (!change)
            continue;
        // What is not planned stays as the module has it: the command always
        // carries all three.
        move.ip = p.ip.isNull() ? f.address.ipAddress : p.ip;
        move.mask = p.mask.isNull() ? f.address.netMask : p.mask;
        move.gateway = !p.gateway.isNull() ? p.gateway
            : f.address.gateway.isNull()   ? QHostAddress(QStringLiteral("0.0.0.0"))
                                           : f.address.gateway;
        QString message;
        // An invalid combination refuses the row, so no address change is made for it.
        if (validateAddress(move.ip, move.gateway, move.mask, &message) != 0) {
            order.refusals.append({status.planned, status.found,
                                   QStringLiteral("ip %1, mask %2, gateway %3: %4")
                                       .arg(addressText(move.ip), addressText(move.mask),
                                            addressText(move.gateway), message)});
            continue;
        }
        moves.append(move);
    }

    // A null parking address turns parking off. Its fault is worked out once, but it is told only
    // when a ring needs the address.
    const QString forbidden = parking.isNull() ? QString() : parkingForbidden(parking, plan, found);
    bool parkingTold = false;
    // Only the first parking reason is recorded, as a refusal tied to no row or module (-1, -1).
    const auto tellParking = [&order, &parkingTold](const QString &reason) {
        if (!parkingTold)
            order.refusals.append({-1, -1, reason});
        parkingTold = true;
    };

    Orderer orderer(plan, found, &order);
    QList<int> pending;
    for (int m = 0; m < moves.size(); ++m)
        pending.append(m);
    // Each round places the first waiting move, in the order of the statuses, that nothing blocks;
    // Dhcp moves are always ready.
    while (!pending.isEmpty()) {
        int ready = -1;
        for (int k = 0; k < pending.size() && ready < 0; ++k) {
            if (orderer.blockers(moves.at(pending.at(k))).isEmpty())
                ready = k;
        }
        if (ready >= 0) {
            const Move &move = moves.at(pending.takeAt(ready));
            orderer.place(move, move.ip, false);
            continue;
        }
        // Every waiting move waits for another: move the first module of a
        // ring to the free address, if there is one and it is free again.
        int parked = -1;
        // Parking happens only when the address is not forbidden, nobody holds it, and the ring's
        // module answers on parkingInterface (or either interface name is empty). The parked move
        // stays waiting from the parking address, so that address can serve again only after the
        // module has left it.
        if (!parking.isNull()) {
            const QList<int> holding = orderer.holders.value(value(parking));
            bool ringFound = false;
            bool onInterface = false;
            QStringList ring;
            for (int k = 0; k < pending.size() && parked < 0; ++k) {
                if (!orderer.inRing(pending.at(k), moves, pending, &ring))
                    continue;
                ringFound = true;
                const QString where = found.at(moves.at(pending.at(k)).found).interfaceName;
                if (!parkingInterface.isEmpty() && !where.isEmpty() && where != parkingInterface)
                    continue;
                onInterface = true;
                if (forbidden.isEmpty() && holding.isEmpty())
                    parked = pending.at(k);
            }
            // When parking fails, one reason is told, in this order of preference: forbidden, then
            // in use, then wrong interface. With no ring at all, each blocked move is explained by
            // its own reason below.
            if (parked >= 0 || !ringFound)
                ; // nothing to tell
            else if (!forbidden.isEmpty())
                tellParking(forbidden);
            else if (!holding.isEmpty())
                tellParking(QStringLiteral("the free address %1 is used by %2")
                                .arg(parking.toString(), moduleLabel(found.at(holding.first()))));
            else if (!onInterface)
                tellParking(QStringLiteral("the free address %1 is not on the interface (%2) "
                                           "the modules that swap addresses answer on")
                                .arg(parking.toString(), parkingInterface));
        }
        // Nothing could be placed or parked, so the moves still waiting are refused.
        if (parked < 0)
            break;
        orderer.place(moves.at(parked), parking, true);
    }

    // Each move left waiting is refused with its ring or its holder as the reason.
    for (int m : pending) {
        const Move &move = moves.at(m);
        order.refusals.append(
            {move.planned, move.found, orderer.waitingReason(move, moves, pending, m)});
    }

    // Names go first, to the modules that are changed at all.
    QSet<int> refused;
    for (const Refusal &refusal : qAsConst(order.refusals))
        refused.insert(refusal.found);
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [&refused](const PlannedChange &c) { return refused.contains(c.found); }),
        names.end());
    // The names are put in front, so each after index moves up by their count: with two names,
    // after [0] becomes [2].
    for (PlannedChange &change : order.changes) {
        for (int &position : change.after)
            position += names.size();
    }
    order.changes = names + order.changes;
    return order;
}
