/*
 * Writes the text of an apply run for the command line: the list of changes before sending, one
 * progress line per change, the closing tally, the modules left on a free address, and the undo
 * file with the command that applies it. Changes, refusals and snapshots are linked by index into
 * found. The outcome at position i belongs to order.changes at i, which runTally relies on. The
 * undo file is written by writePlan, so plan apply can read it back.
 */
#include "plan/planrun.h"

#include "plan/journal.h"
#include "protocol/nx4data.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// "1 change", "3 changes".
QString counted(int count, const char *noun)
{
    // The noun gets an "s" unless the count is exactly 1, so 0 gives "0 changes".
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun),
                                                    count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString changeModuleLabel(const PlannedChange &change, const QVector<ModuleSnapshot> &found)
{
    // change.found must be a valid index into found.
    const ModuleSnapshot &module = found.at(change.found);
    // When the module reports a name, it follows the label in parentheses.
    return module.address.deviceName.isEmpty()
        ? moduleLabel(module)
        : QStringLiteral("%1 (%2)").arg(moduleLabel(module), module.address.deviceName);
}

QString changeListText(const ChangeOrder &order, const QVector<ModuleSnapshot> &found)
{
    QString text;
    for (int i = 0; i < order.changes.size(); ++i) {
        const PlannedChange &change = order.changes.at(i);
        // Changes are numbered from 1, and runTally's list of unsent changes uses the same
        // numbers.
        text += QStringLiteral("%1. %2: %3")
                    .arg(i + 1)
                    .arg(changeModuleLabel(change, found),
                         change.description(found.at(change.found)));
        if (found.at(change.found).swUpdateRunning)
            text += change.kind == PlannedChange::Name
                ? QStringLiteral(" [software update running: refused]")
                : QStringLiteral(" [software update running: restarts the CPU, needs --yes]");
        text += QLatin1Char('\n');
    }
    for (const Refusal &refusal : order.refusals) {
        // A refusal with a negative found index belongs to no module and is printed without a
        // label.
        const QString who = refusal.found >= 0 ? moduleLabel(found.at(refusal.found)) : QString();
        text += QStringLiteral("refused: %1%2\n")
                    .arg(who.isEmpty() ? QString() : who + QStringLiteral(": "), refusal.reason);
    }
    // "Nothing to change." appears only when there are neither changes nor refusals.
    if (order.changes.isEmpty() && order.refusals.isEmpty())
        text += QStringLiteral("Nothing to change.\n");
    return text;
}

QString progressLine(int position, const ChangeOrder &order, const QVector<ModuleSnapshot> &found,
                     const ChangeOutcome &outcome)
{
    const PlannedChange &change = order.changes.at(position);
    // position counts from 0 and is shown from 1: the first of three changes is [1/3].
    return QStringLiteral("[%1/%2] %3: %4: %5 (%6)")
        .arg(position + 1)
        .arg(order.changes.size())
        .arg(changeModuleLabel(change, found), change.description(found.at(change.found)),
             outcomeText(outcome.state), outcome.text);
}

bool plannedAsPlanned(const QList<ModuleStatus> &statuses)
{
    // A module found but not in the plan does not count against the result, and an empty list
    // counts as as planned.
    return std::all_of(statuses.cbegin(), statuses.cend(), [](const ModuleStatus &s) {
        return s.status == ModuleStatus::AsPlanned || s.status == ModuleStatus::Unexpected;
    });
}

QString undoFilePath()
{
    const QDir folder = QFileInfo(Journal::defaultPath()).absoluteDir();
    // The stamp is in UTC and only to the second. When a file of that name exists, -2, -3 and so
    // on are added until the name is free.
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = folder.filePath(QStringLiteral("undo-%1.csv").arg(stamp));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("undo-%1-%2.csv").arg(stamp).arg(n));
    return path;
}

bool writeUndoFile(const QString &path, const QList<PlannedModule> &modules, QString *error)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(path);
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves no partial undo file behind.
    QSaveFile file(path);
    const QByteArray bytes = writePlan(modules);
    // A short write counts as a failure, just as a failed open or commit does.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

RunTally runTally(const ChangeOrder &order, const QList<ChangeOutcome> &outcomes,
                  const QVector<ModuleSnapshot> &found, qint64 elapsedMs, bool interrupted)
{
    RunTally tally;
    // count is indexed by the outcome's state value, so it relies on the five states numbering 0
    // to 4.
    int count[5] = {0, 0, 0, 0, 0};
    int sent = 0;
    int firstFailure = -1;
    for (int i = 0; i < outcomes.size(); ++i) {
        const ChangeOutcome &outcome = outcomes.at(i);
        ++count[outcome.state];
        sent += outcome.sent ? 1 : 0;
        // The first failure is the first outcome that is neither Done nor NotSent; that is,
        // Failed, Refused or Skipped.
        if (firstFailure < 0 && outcome.state != ChangeOutcome::Done
            && outcome.state != ChangeOutcome::NotSent)
            firstFailure = i;
    }
    QStringList parts {QStringLiteral("%1 done").arg(count[ChangeOutcome::Done])};
    for (const ChangeOutcome::State state : {ChangeOutcome::Failed, ChangeOutcome::Refused,
                                             ChangeOutcome::Skipped, ChangeOutcome::NotSent}) {
        if (count[state] > 0)
            parts.append(QStringLiteral("%1 %2").arg(count[state]).arg(outcomeText(state)));
    }
    // With 5 outcomes, 3 sent and elapsedMs 2400, this reads "3 of 5 changes sent in 2.4 s: 3
    // done, …". States other than done appear only when their count is above 0.
    tally.summary = QStringLiteral("%1 of %2 sent in %3 s: %4.")
                        .arg(sent)
                        .arg(counted(outcomes.size(), "change"))
                        .arg(double(elapsedMs) / 1000.0, 0, 'f', 1)
                        .arg(parts.join(QStringLiteral(", ")));
    // Unsent changes mean either an interruption or a stop after the first failure; the failure is
    // shown numbered from 1.
    if (count[ChangeOutcome::NotSent] > 0) {
        if (interrupted)
            tally.notSent.append(QStringLiteral("Interrupted: the change in flight was finished, "
                                                "these were not sent:"));
        else
            tally.notSent.append(QStringLiteral("Stopped after the first failure (change %1): "
                                                "these were not sent (--keep-going goes on "
                                                "with what does not wait for it):")
                                     .arg(firstFailure + 1));
        for (int i = 0; i < outcomes.size(); ++i) {
            if (outcomes.at(i).state != ChangeOutcome::NotSent)
                continue;
            const PlannedChange &change = order.changes.at(i);
            tally.notSent.append(QStringLiteral("  %1. %2: %3")
                                     .arg(i + 1)
                                     .arg(changeModuleLabel(change, found),
                                          change.description(found.at(change.found))));
        }
    }
    // allDone needs every outcome to be Done, so an empty list of outcomes also counts as all
    // done.
    tally.allDone = count[ChangeOutcome::Done] == outcomes.size();
    tally.anySent = sent > 0;
    return tally;
}

QStringList parkedLines(const ChangeOrder &order, const QList<ChangeOutcome> &outcomes,
                        const QVector<ModuleSnapshot> &found, const QHostAddress &parking)
{
    QStringList lines;
    // The "was on" address comes from the snapshot taken before the run.
    for (int module : parkedModules(order.changes, outcomes))
        lines.append(QStringLiteral("%1 is left on the free address %2 (it was on %3).")
                         .arg(moduleLabel(found.at(module)), parking.toString(),
                              found.at(module).address.ipAddress.toString()));
    return lines;
}

QString undoCommandLine(const QString &undoPath, const QHostAddress &parking)
{
    // The data folder's name has blanks: quoted, the line can be pasted.
    QString command = QStringLiteral("voriza-cli plan apply \"%1\"").arg(undoPath);
    // --park is added only when a parking address was given, so the undo run can use the same free
    // address.
    if (!parking.isNull())
        command += QStringLiteral(" --park %1").arg(parking.toString());
    return QStringLiteral("To go back to the values before the run: %1").arg(command);
}
