/*
 * Checks and sends an ordered list of planned changes through PlanCommands, and draws results and
 * an undo plan from them. preflight asks each module's data-exchange state, refuses what a running
 * software update forbids, holds each target address against the scan and refuses parked swaps
 * whose partners cannot move; preflightReasons turns this into lines for the user. applyChanges
 * then sends the changes in order, skipping those whose prerequisites did not succeed and those
 * preflight refused. parkedModules finds modules left on the parking address, and undoPlan builds
 * a plan that puts the changed modules back as the scan found them.
 */
#include "plan/planapply.h"

#include "protocol/nx4data.h"
#include "rules/changeresult.h"
#include "rules/devicename.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed();
}

// Why a module may not be changed at all, or an empty text when it may:
// the address dialog's answers to the data-exchange question.
QString moduleRefusal(int dataExchange, const ModuleSnapshot &module)
{
    // 1 refuses and 0 allows; any other answer refuses unless the module runs a software update.
    if (dataExchange == 1)
        return QStringLiteral("CPU is in data exchange mode! No modifications are allowed!");
    if (dataExchange != 0 && !module.swUpdateRunning)
        return QStringLiteral("CPU State can not be determined");
    return {};
}

// Why this change may not go to a module that runs a software update. The
// window offers no name change then, and an address change restarts the
// module.
QString updateRefusal(const PlannedChange &change, const ApplyOptions &options)
{
    // During an update a name change is always refused, and any other change only without
    // options.yes.
    if (change.kind == PlannedChange::Name)
        return QStringLiteral("The module runs a software update: its name cannot be changed "
                              "meanwhile.");
    if (!options.yes)
        return QStringLiteral("Warning: SW-Update is running! A change restarts the CPU: "
                              "confirm with %1")
            .arg(options.restartConfirmation);
    return {};
}

} // namespace

QString outcomeText(ChangeOutcome::State state)
{
    switch (state) {
    case ChangeOutcome::NotSent:
        return QStringLiteral("not sent");
    case ChangeOutcome::Done:
        return QStringLiteral("done");
    case ChangeOutcome::Failed:
        return QStringLiteral("failed");
    case ChangeOutcome::Refused:
        return QStringLiteral("refused");
    case ChangeOutcome::Skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

QString addressResultText(int result, const QByteArray &deviceText)
{
    return oneLine(changeResultText(result, deviceText).text);
}

QString nameResultText(int result, const QByteArray &deviceText)
{
    // 0 is success and a negative result the timeout; a positive one shows the device's own text.
    if (result == 0)
        return QStringLiteral("Device Name changed successfully");
    if (result < 0)
        return oneLine(QStringLiteral("Timeout occured!\nPlease rescan for Devices!"));
    return oneLine(QString::fromLatin1(deviceText));
}

bool isDhcpFallback(const QHostAddress &address)
{
    return address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
}

QString dhcpFallbackText()
{
    return QStringLiteral("Warning! The CPU can't connect to a DHCP Server!");
}

QString dhcpNoLeaseText()
{
    return QStringLiteral("No address from DHCP yet: the module still answers with its old one");
}

Preflight preflight(const QList<PlannedChange> &changes, const QVector<ModuleSnapshot> &found,
                    PlanCommands *commands, const ApplyOptions &options)
{
    Preflight checked;
    // Each module is listed once, so checkDataExchange is asked once per module whatever its
    // number of changes.
    QList<int> modules; // in the order of their first change
    for (const PlannedChange &change : changes) {
        if (!modules.contains(change.found))
            modules.append(change.found);
    }
    for (int module : qAsConst(modules)) {
        // The interruption is checked between modules, before each command.
        if (options.interrupted && options.interrupted()) {
            checked.interrupted = true;
            return checked;
        }
        const QString refusal
            = moduleRefusal(commands->checkDataExchange(module), found.at(module));
        if (!refusal.isEmpty())
            checked.refused.insert(module, refusal);
    }

    // Modules whose address or DHCP change the update rule refuses: the swap check below treats
    // them as unable to move.
    QSet<int> blocked; // modules that will not move as planned
    // Each target is held against every module's IP-AS: read once, not once
    // per change.
    QVector<QHostAddress> protocolAddresses;
    protocolAddresses.reserve(found.size());
    for (const ModuleSnapshot &module : found)
        protocolAddresses.append(protocolAddress(module));
    for (int i = 0; i < changes.size(); ++i) {
        const PlannedChange &change = changes.at(i);
        if (checked.refused.contains(change.found))
            continue;
        if (found.at(change.found).swUpdateRunning) {
            const QString refusal = updateRefusal(change, options);
            if (!refusal.isEmpty()) {
                checked.refusedChanges.insert(i, refusal);
                // A refused name change does not keep the module from moving, so only the other
                // kinds block it.
                if (change.kind != PlannedChange::Name)
                    blocked.insert(change.found);
            }
        }
        // Only a fixed address has a target to hold against the scan.
        if (change.kind != PlannedChange::Address)
            continue;
        // The order was made from this scan; this holds it to what the scan
        // says, so that no change is sent onto an address a module answers
        // for.
        const quint32 target = change.ip.toIPv4Address();
        for (int holder = 0; holder < found.size(); ++holder) {
            const ModuleSnapshot &other = found.at(holder);
            const QHostAddress &protocolIp = protocolAddresses.at(holder);
            // A target equal to any module's IP-AS refuses the change, the module's own IP-AS
            // included, since this test comes before the module is skipped.
            if (!protocolIp.isNull() && protocolIp.toIPv4Address() == target) {
                checked.refused.insert(change.found,
                                       QStringLiteral("ip %1 is the IP-AS of %2")
                                           .arg(change.ip.toString(), moduleLabel(other)));
                break;
            }
            // The module's own IP-SB is skipped: its own current address is no obstacle.
            if (holder == change.found || other.address.ipAddress.isNull()
                || other.address.ipAddress.toIPv4Address() != target)
                continue;
            // Another module on the target is allowed only when one of this change's prerequisites
            // moves it, as when B parks first so that A can take B's address.
            const bool leavesFirst
                = std::any_of(change.after.cbegin(), change.after.cend(),
                              [&](int before) { return changes.at(before).found == holder; });
            if (!leavesFirst) {
                checked.refused.insert(change.found,
                                       QStringLiteral("ip %1 is held by %2")
                                           .arg(change.ip.toString(), moduleLabel(other)));
                break;
            }
        }
    }

    // A module parked to swap places may only leave its address when every
    // module of the swap can move.
    bool again = true;
    // Refusing one parked module can stop another swap that waits on it, so the passes repeat
    // until one refuses nothing.
    while (again) {
        again = false;
        for (int p = 0; p < changes.size(); ++p) {
            const PlannedChange &parking = changes.at(p);
            if (!parking.parking || checked.refused.contains(parking.found))
                continue;
            // The onward change is the first later change of the same module that waits for this
            // parking step: its move from the parking address to its planned one.
            int onward = -1;
            for (int j = p + 1; j < changes.size() && onward < 0; ++j) {
                if (changes.at(j).found == parking.found && changes.at(j).after.contains(p))
                    onward = j;
            }
            QSet<int> closure;
            QList<int> open;
            if (onward >= 0)
                open.append(onward);
            // Walks the after lists back from the onward move, collecting every change it waits
            // for directly or not, and stops at the parking step itself.
            while (!open.isEmpty()) {
                const int c = open.takeLast();
                if (c == p || closure.contains(c))
                    continue;
                closure.insert(c);
                open.append(changes.at(c).after);
            }
            for (int c : qAsConst(closure)) {
                const int member = changes.at(c).found;
                if (member == parking.found)
                    continue;
                // The reason is the member's refusal as a whole, else the refusal of its change,
                // else "it cannot move" when the member is blocked.
                const QString why = checked.refused.contains(member) ? checked.refused.value(member)
                    : blocked.contains(member) || checked.refusedChanges.contains(c)
                    ? checked.refusedChanges.value(c, QStringLiteral("it cannot move"))
                    : QString();
                if (why.isEmpty())
                    continue;
                checked.refused.insert(
                    parking.found,
                    QStringLiteral("it would swap places through the free address %1 with %2, "
                                   "which cannot move (%3): it stays where it is")
                        .arg(parking.ip.toString(), moduleLabel(found.at(member)), why));
                // One refusal is enough for this parked module; another pass then checks the swaps
                // that depend on it.
                again = true;
                break;
            }
        }
    }
    return checked;
}

QStringList preflightReasons(const Preflight &checked, const QList<PlannedChange> &changes,
                             const QVector<ModuleSnapshot> &found)
{
    QStringList reasons;
    QSet<int> told;
    for (int i = 0; i < changes.size(); ++i) {
        const int module = changes.at(i).found;
        // A refused module gets one line, at its first change, and refusals of single changes are
        // listed only for modules not refused as a whole.
        if (checked.refused.contains(module) && !told.contains(module)) {
            told.insert(module);
            reasons.append(QStringLiteral("%1: %2").arg(moduleLabel(found.at(module)),
                                                        checked.refused.value(module)));
        }
        if (checked.refusedChanges.contains(i) && !checked.refused.contains(module))
            reasons.append(QStringLiteral("%1: %2: %3")
                               .arg(moduleLabel(found.at(module)),
                                    changes.at(i).description(found.at(module)),
                                    checked.refusedChanges.value(i)));
    }
    return reasons;
}

QList<ChangeOutcome> applyChanges(const QList<PlannedChange> &changes,
                                  const QVector<ModuleSnapshot> &found, PlanCommands *commands,
                                  const ApplyOptions &options, const Preflight &checked,
                                  const std::function<void(int, const ChangeOutcome &)> &progress)
{
    QList<ChangeOutcome> outcomes;
    outcomes.reserve(changes.size());
    for (int i = 0; i < changes.size(); ++i)
        outcomes.append(ChangeOutcome());

    for (int i = 0; i < changes.size(); ++i) {
        if (options.interrupted && options.interrupted())
            break;
        const PlannedChange &change = changes.at(i);
        ChangeOutcome &outcome = outcomes[i];

        // The last prerequisite not Done names the skip; prerequisites lie earlier in the order,
        // so one never reached still reads NotSent.
        int blocking = -1;
        for (int before : change.after) {
            if (outcomes.at(before).state != ChangeOutcome::Done)
                blocking = before;
        }
        // Waiting comes first: a change whose prerequisite did not succeed is Skipped even when it
        // is refused as well.
        if (blocking >= 0) {
            outcome.state = ChangeOutcome::Skipped;
            outcome.text
                = QStringLiteral("waits for change %1 (%2), which did not succeed")
                      .arg(blocking + 1)
                      .arg(changes.at(blocking).description(found.at(changes.at(blocking).found)));
        } else if (checked.refused.contains(change.found)) {
            outcome.state = ChangeOutcome::Refused;
            outcome.text = checked.refused.value(change.found);
        } else if (checked.refusedChanges.contains(i)) {
            outcome.state = ChangeOutcome::Refused;
            outcome.text = checked.refusedChanges.value(i);
        } else {
            // sending gets the position just before the command goes out.
            if (options.sending)
                options.sending(i);
            QByteArray deviceText;
            // sent starts true, and changeIp may set it false.
            outcome.sent = true;
            switch (change.kind) {
            case PlannedChange::Name:
                outcome.result = commands->setDeviceName(change.found, change.name, &deviceText);
                outcome.text = nameResultText(outcome.result, deviceText);
                break;
            case PlannedChange::Address:
                outcome.result = commands->changeIp(change.found, change.ip, change.mask,
                                                    change.gateway, &deviceText, &outcome.sent);
                outcome.text = addressResultText(outcome.result, deviceText);
                break;
            case PlannedChange::Dhcp: {
                QHostAddress lease;
                outcome.result = commands->enableDhcp(change.found, &deviceText, &lease);
                outcome.text = addressResultText(outcome.result, deviceText);
                // The lease is judged as entryOf judges it, but against the ip of the scan:
                // link-local or unchanged is a module error, with the ip added to the text.
                if (outcome.result == ChangeOk && isDhcpFallback(lease)) {
                    outcome.result = ChangeModuleError;
                    outcome.text
                        = QStringLiteral("%1 (ip %2)").arg(dhcpFallbackText(), lease.toString());
                } else if (outcome.result == ChangeOk
                           && lease == found.at(change.found).address.ipAddress) {
                    outcome.result = ChangeModuleError;
                    outcome.text
                        = QStringLiteral("%1 (ip %2)").arg(dhcpNoLeaseText(), lease.toString());
                }
                break;
            }
            }
            // 0 is Done; any other result, a negative timeout included, is Failed.
            outcome.state = outcome.result == 0 ? ChangeOutcome::Done : ChangeOutcome::Failed;
        }
        if (progress)
            progress(i, outcome);
        // Without keepGoing the first change not Done ends the run, Skipped and Refused included;
        // the changes after it stay NotSent.
        if (outcome.state != ChangeOutcome::Done && !options.keepGoing)
            break;
    }
    return outcomes;
}

QList<int> parkedModules(const QList<PlannedChange> &changes, const QList<ChangeOutcome> &outcomes)
{
    QList<int> parked;
    for (int p = 0; p < changes.size(); ++p) {
        // A module counts as parked when its parking step was Done and no onward move succeeded.
        if (!changes.at(p).parking || outcomes.at(p).state != ChangeOutcome::Done)
            continue;
        bool movedOn = false;
        for (int j = p + 1; j < changes.size(); ++j) {
            // movedOn takes the state of each matching change in turn, so the last one decides.
            if (changes.at(j).found == changes.at(p).found && changes.at(j).after.contains(p))
                movedOn = outcomes.at(j).state == ChangeOutcome::Done;
        }
        if (!movedOn)
            parked.append(changes.at(p).found);
    }
    return parked;
}

QList<PlannedModule> undoPlan(const QList<PlannedChange> &changes,
                              const QVector<ModuleSnapshot> &found, QStringList *notes)
{
    QList<PlannedModule> plan;
    QHash<int, int> rowOf; // found module -> its row
    for (const PlannedChange &change : changes) {
        if (!rowOf.contains(change.found)) {
            const ModuleSnapshot &f = found.at(change.found);
            PlannedModule row;
            row.line = plan.size() + 2;
            row.serial = f.address.serialNo;
            row.mac = f.address.macText;
            rowOf.insert(change.found, plan.size());
            plan.append(row);
        }
        PlannedModule &row = plan[rowOf.value(change.found)];
        const ModuleSnapshot &f = found.at(change.found);
        if (change.kind == PlannedChange::Name) {
            // A name the scan shows as invalid is not restored, so the row's name stays empty.
            if (isValidDeviceName(f.address.deviceName))
                row.name = f.address.deviceName;
        } else if (usesDhcp(f)) {
            row.dhcp = PlannedModule::DhcpEnable;
        } else {
            row.dhcp = PlannedModule::DhcpDisable;
            row.ip = f.address.ipAddress;
            row.mask = f.address.netMask;
            row.gateway = f.address.gateway;
        }
    }
    leaveOutRepeats(&plan, notes);
    return plan;
}
