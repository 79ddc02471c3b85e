/*
 * Keeps the watch's rows for the window. Each scan's modules become states, the shared PlantWatch
 * compares those states into events, and each module is matched to a row by its identity plus a
 * repeat count. start() seeds rows with no marks. prepare() does the comparison and builds the
 * texts without touching the board, and update(Scan) then applies the result. It replaces the
 * module and texts of matched rows, appends unmatched ones, marks rows gone from Gone events and
 * drops marks older than MarkTime. table, values, rowsByKey, rowsByModule and marked all refer to
 * the same row indices, which stay valid because rows are only appended.
 */
#include "app/watchboard.h"

#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <algorithm>
#include <utility>

namespace {

// The "No." moves whenever a module comes or goes: a new number is no
// change of the module.
constexpr int NumberColumn = 0;

// Only severity and tool tip decide whether a row's diagnosis differs.
bool sameDiagnosis(const Diagnosis &a, const Diagnosis &b)
{
    return a.severity == b.severity && a.toolTip == b.toolTip;
}

QVector<ModuleState> statesOf(const QVector<ModuleSnapshot> &modules,
                              const QList<Diagnosis> &diagnoses)
{
    QVector<ModuleState> states;
    states.reserve(modules.size());
    // Where diagnoses is shorter than modules, value(i) gives a default Diagnosis.
    for (int i = 0; i < modules.size(); ++i)
        states.append(moduleState(modules.at(i), diagnoses.value(i)));
    return states;
}

} // namespace

WatchBoard::WatchBoard(int misses)
    : watch(std::make_shared<PlantWatch>(misses))
{ }

QStringList WatchBoard::keysOf(const QVector<ModuleState> &states)
{
    QStringList keys;
    keys.reserve(states.size());
    QHash<QString, int> repeats;
    for (const ModuleState &state : states) {
        const QString identity = state.identityKey();
        // Identities X, Y, X give the keys X#0, Y#0, X#1, so repeats are told apart by their order
        // in the scan.
        keys.append(identity + QLatin1Char('#') + QString::number(repeats[identity]++));
    }
    return keys;
}

void WatchBoard::appendRow(const QString &key, const ModuleSnapshot &module,
                           const QStringList &texts, const Diagnosis &diagnosis, qint64 time,
                           qint64 appearedAt)
{
    Row row;
    row.key = key;
    values.append(module);
    row.texts = texts;
    row.diagnosis = diagnosis;
    row.lastSeen = time;
    row.appearedAt = appearedAt;
    // One slot per table column, all -1 because nothing has changed yet.
    row.changedAt = QVector<qint64>(TableColumnCount, -1);
    rowsByKey.insert(key, table.size());
    rowsByModule.insert(module.key(), table.size());
    // Rows from start() pass -1 for appearedAt and get no mark.
    if (appearedAt >= 0)
        marked.insert(table.size());
    table.append(row);
}

void WatchBoard::start(const QVector<ModuleSnapshot> &modules, const QList<Diagnosis> &diagnoses,
                       qint64 time)
{
    const QVector<ModuleState> states = statesOf(modules, diagnoses);
    // Gives the comparison its starting states; whatever it returns is not used.
    watch->update(states, time);
    const QStringList keys = keysOf(states);
    for (int i = 0; i < modules.size(); ++i) {
        // A key that already has a row is skipped, so a second start() keeps the first rows.
        if (!rowsByKey.contains(keys.at(i)))
            appendRow(keys.at(i), modules.at(i), tableRowTexts(modules.at(i)), diagnoses.value(i),
                      time, -1);
    }
}

WatchBoard::Outcome WatchBoard::update(const QVector<ModuleSnapshot> &modules,
                                       const QList<Diagnosis> &diagnoses, qint64 time,
                                       bool complete)
{
    return update(prepare(watch, modules, diagnoses, time, complete));
}

WatchBoard::Scan WatchBoard::prepare(const std::shared_ptr<PlantWatch> &comparison,
                                     const QVector<ModuleSnapshot> &modules,
                                     const QList<Diagnosis> &diagnoses, qint64 time, bool complete)
{
    Scan scan;
    scan.modules = modules;
    scan.diagnoses = diagnoses;
    scan.time = time;
    const QVector<ModuleState> states = statesOf(modules, diagnoses);
    // The comparison advances here, so scans must be prepared in the order they happen.
    scan.events = comparison->update(states, time, complete);
    scan.keys = keysOf(states);
    scan.texts.reserve(modules.size());
    for (const ModuleSnapshot &module : modules)
        scan.texts.append(tableRowTexts(module));
    return scan;
}

WatchBoard::Outcome WatchBoard::update(const Scan &scan)
{
    const QVector<ModuleSnapshot> &modules = scan.modules;
    const qint64 time = scan.time;
    Outcome outcome;
    // Rows from this index onward are appended by this scan.
    outcome.firstAppended = table.size();
    outcome.events = scan.events;

    QSet<int> updated;
    // Marks the rows that answered in this scan; the Gone pass below skips them.
    QVector<bool> seen(table.size(), false);
    outcome.replacedModules.reserve(modules.size());
    outcome.replacedTexts.reserve(modules.size());
    for (int i = 0; i < modules.size(); ++i) {
        const ModuleSnapshot &module = modules.at(i);
        const QString &key = scan.keys.at(i);
        const QStringList &texts = scan.texts.at(i);
        const Diagnosis diagnosis = scan.diagnoses.value(i);
        const int index = rowsByKey.value(key, -1);
        // A key with no row, or whose row has already answered in this scan, gets a new row marked
        // as new at this time.
        if (index < 0 || seen.value(index)) {
            appendRow(key, module, texts, diagnosis, time, time);
            continue;
        }
        seen[index] = true;
        Row &row = table[index];
        ModuleSnapshot &value = values[index];
        // A copy shares the answer's strings: taking every answer costs no
        // more than keeping an unchanged one.
        if (value.key() != module.key()) {
            // The module restarted under a new key. rowsByModule follows it, and the pair is
            // reported so the model can hand its row the new key.
            outcome.rekeyed.append({value.key(), module.key()});
            rowsByModule.remove(value.key());
            rowsByModule.insert(module.key(), index);
        }
        // The old snapshot is handed to the caller in replacedModules rather than destroyed here.
        outcome.replacedModules.append(std::exchange(value, module));
        bool differs = !sameDiagnosis(row.diagnosis, diagnosis);
        // A returning row counts as updated even if its texts are identical.
        if (row.gone) {
            // Back after it was gone: a new row again, whatever it changed
            // meanwhile.
            row.gone = false;
            row.appearedAt = time;
            row.changedAt.fill(-1);
            marked.insert(index);
            differs = true;
        } else {
            for (int column = 0; column < texts.size(); ++column) {
                if (texts.at(column) == row.texts.at(column))
                    continue;
                differs = true;
                // A changed number still reports the row, but gets no changed mark.
                if (column != NumberColumn) {
                    row.changedAt[column] = time;
                    marked.insert(index);
                }
            }
        }
        outcome.replacedTexts.append(std::exchange(row.texts, texts));
        row.diagnosis = diagnosis;
        row.lastSeen = time;
        if (differs)
            updated.insert(index);
    }

    // The gone ones by identity and MAC; rows that answered are not gone,
    // whatever a repeated identity made of them.
    QHash<QString, QVector<int>> rowsByIdentity;
    // Each Gone event marks at most one row among those of the same identity that neither answered
    // nor are already gone. It takes the last one whose third cell equals the event's MAC,
    // otherwise the first candidate.
    for (const WatchEvent &event : qAsConst(outcome.events)) {
        if (event.kind != WatchEvent::Gone)
            continue;
        // Built once, on the first Gone event, by cutting "#n" off each key: "X#1" is filed under
        // "X".
        if (rowsByIdentity.isEmpty()) {
            for (int index = 0; index < table.size(); ++index) {
                const QString &key = table.at(index).key;
                rowsByIdentity[key.left(key.lastIndexOf(QLatin1Char('#')))].append(index);
            }
        }
        int chosen = -1;
        for (int index : rowsByIdentity.value(event.module.identityKey())) {
            const Row &row = table.at(index);
            if (row.gone || seen.value(index))
                continue;
            if (chosen < 0 || row.texts.value(2) == event.module.field(ModuleField::Mac))
                chosen = index;
        }
        if (chosen < 0)
            continue;
        table[chosen].gone = true;
        // Takes the time from the event, not from this scan.
        table[chosen].lastSeen = event.lastSeen;
        updated.insert(chosen);
    }

    // Marks whose time is up.
    for (auto it = marked.begin(); it != marked.end();) {
        if (hasLiveMark(table.at(*it), time)) {
            ++it;
            continue;
        }
        updated.insert(*it);
        it = marked.erase(it);
    }

    for (int index : qAsConst(updated)) {
        // Appended rows are left out because the caller finds them from firstAppended. The sort is
        // needed because QSet has no order.
        if (index < outcome.firstAppended)
            outcome.updatedRows.append(index);
    }
    std::sort(outcome.updatedRows.begin(), outcome.updatedRows.end());
    return outcome;
}

void WatchBoard::takeResult(const ModuleKey &module, const CommandResult &result)
{
    const int index = rowOf(module);
    if (index < 0)
        return;
    ModuleSnapshot &value = values[index];
    value.apply(result);
    // Applying a result can change the snapshot's key, so rowsByModule is moved to the new key.
    // The row's texts stay until the next scan.
    if (value.key() != module) {
        rowsByModule.remove(module);
        rowsByModule.insert(value.key(), index);
    }
}

bool WatchBoard::isNew(const Row &row, qint64 now)
{
    // With appearedAt 1000, the row is new while now is below 61000; a gone row is never new.
    return !row.gone && row.appearedAt >= 0 && now - row.appearedAt < MarkTime;
}

bool WatchBoard::isChanged(const Row &row, int column, qint64 now)
{
    // A column beyond changedAt counts as unchanged.
    const qint64 at = row.changedAt.value(column, -1);
    return !row.gone && at >= 0 && now - at < MarkTime;
}

bool WatchBoard::hasLiveMark(const Row &row, qint64 now) const
{
    if (isNew(row, now))
        return true;
    for (int column = 0; column < row.changedAt.size(); ++column) {
        if (isChanged(row, column, now))
            return true;
    }
    return false;
}
