#pragma once

#include "plan/changeorder.h"
#include "plan/planapply.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// What a run of a plan says before, during and after it, in the words both
// the command-line tool and the window use, so that a technician reads the
// same list, the same tally and the same way back in either.

// "serial (name)", or the serial alone for a module without a name.
QString changeModuleLabel(const PlannedChange &change, const QVector<ModuleSnapshot> &found);

// The ordered list: one numbered line per change, with the software-update
// notes, then one "refused: ..." line per refusal; "Nothing to change." when
// there is neither.
QString changeListText(const ChangeOrder &order, const QVector<ModuleSnapshot> &found);

// "[3/14] serial (name): ip a -> b ...: done (IP changed successfully)".
QString progressLine(int position, const ChangeOrder &order, const QVector<ModuleSnapshot> &found,
                     const ChangeOutcome &outcome);

// Whether every planned module is as planned: what a run promises. A found
// module the plan does not name is no business of the run.
bool plannedAsPlanned(const QList<ModuleStatus> &statuses);

// A fresh name for the undo file beside the journal, stamped now (UTC).
QString undoFilePath();
// Writes the undo plan whole or not at all; false with *error.
bool writeUndoFile(const QString &path, const QList<PlannedModule> &modules, QString *error);

// The end of a run in words.
struct RunTally
{
    bool allDone = false; // every change was done
    bool anySent = false; // something went on the wire
    // "3 of 14 changes sent in 2.1 s: 3 done, 1 failed, 10 not sent."
    QString summary;
    // Why changes were not sent ("Interrupted: ..." or "Stopped after the
    // first failure ..."), then one "  N. module: change" line each; empty
    // when every change had its turn.
    QStringList notSent;
};

RunTally runTally(const ChangeOrder &order, const QList<ChangeOutcome> &outcomes,
                  const QVector<ModuleSnapshot> &found, qint64 elapsedMs, bool interrupted);

// After a run that did not go to plan: the modules left on the free
// address, one line each.
QStringList parkedLines(const ChangeOrder &order, const QList<ChangeOutcome> &outcomes,
                        const QVector<ModuleSnapshot> &found, const QHostAddress &parking);

// "To go back to the values before the run: voriza-cli plan apply ...".
QString undoCommandLine(const QString &undoPath, const QHostAddress &parking);
