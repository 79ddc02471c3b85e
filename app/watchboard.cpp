#include "app/watchboard.h"

#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <algorithm>

namespace {

// The "No." moves whenever a module comes or goes: a new number is no
// change of the module.
constexpr int NumberColumn = 0;

bool sameDiagnosis(const Diagnosis &a, const Diagnosis &b)
{
    return a.severity == b.severity && a.toolTip == b.toolTip;
}

QVector<ModuleState> statesOf(const QList<NX4_Data *> &records, const QList<Diagnosis> &diagnoses)
{
    QVector<ModuleState> states;
    states.reserve(records.size());
    for (int i = 0; i < records.size(); ++i)
        states.append(moduleState(*records.at(i), diagnoses.value(i)));
    return states;
}

} // namespace

WatchBoard::WatchBoard(int misses)
    : watch(misses)
{ }

QStringList WatchBoard::keysOf(const QVector<ModuleState> &states)
{
    QStringList keys;
    keys.reserve(states.size());
    QHash<QString, int> repeats;
    for (const ModuleState &state : states) {
        const QString identity = state.identityKey();
        keys.append(identity + QLatin1Char('#') + QString::number(repeats[identity]++));
    }
    return keys;
}

void WatchBoard::appendRow(const QString &key, NX4_Data *record, const QStringList &texts,
                           const Diagnosis &diagnosis, qint64 time, qint64 appearedAt)
{
    Row row;
    row.key = key;
    row.record = record;
    row.texts = texts;
    row.diagnosis = diagnosis;
    row.lastSeen = time;
    row.appearedAt = appearedAt;
    row.changedAt = QVector<qint64>(TableColumnCount, -1);
    rowsByKey.insert(key, table.size());
    rowsByRecord.insert(record, table.size());
    if (appearedAt >= 0)
        marked.insert(table.size());
    table.append(row);
}

void WatchBoard::start(const QList<NX4_Data *> &records, const QList<Diagnosis> &diagnoses,
                       qint64 time)
{
    const QVector<ModuleState> states = statesOf(records, diagnoses);
    watch.update(states, time);
    const QStringList keys = keysOf(states);
    for (int i = 0; i < records.size(); ++i) {
        if (!rowsByKey.contains(keys.at(i)))
            appendRow(keys.at(i), records.at(i), tableRowTexts(*records.at(i)), diagnoses.value(i),
                      time, -1);
    }
}

WatchBoard::Outcome WatchBoard::update(const QList<NX4_Data *> &records,
                                       const QList<Diagnosis> &diagnoses, qint64 time,
                                       bool complete)
{
    Outcome outcome;
    outcome.firstAppended = table.size();
    const QVector<ModuleState> states = statesOf(records, diagnoses);
    outcome.events = watch.update(states, time, complete);
    const QStringList keys = keysOf(states);

    QSet<int> updated;
    QSet<int> seen;
    for (int i = 0; i < records.size(); ++i) {
        NX4_Data *record = records.at(i);
        const QString &key = keys.at(i);
        const QStringList texts = tableRowTexts(*record);
        const Diagnosis diagnosis = diagnoses.value(i);
        const int index = rowsByKey.value(key, -1);
        if (index < 0 || seen.contains(index)) {
            appendRow(key, record, texts, diagnosis, time, time);
            continue;
        }
        seen.insert(index);
        Row &row = table[index];
        if (row.record != record) {
            outcome.released.append(row.record);
            rowsByRecord.remove(row.record);
            rowsByRecord.insert(record, index);
            row.record = record;
        }
        bool differs = !sameDiagnosis(row.diagnosis, diagnosis);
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
                if (column != NumberColumn) {
                    row.changedAt[column] = time;
                    marked.insert(index);
                }
            }
        }
        row.texts = texts;
        row.diagnosis = diagnosis;
        row.lastSeen = time;
        if (differs)
            updated.insert(index);
    }

    // The gone ones by identity and MAC; rows that answered are not gone,
    // whatever a repeated identity made of them.
    for (const WatchEvent &event : qAsConst(outcome.events)) {
        if (event.kind != WatchEvent::Gone)
            continue;
        const QString prefix = event.module.identityKey() + QLatin1Char('#');
        int chosen = -1;
        for (auto it = rowsByKey.constBegin(); it != rowsByKey.constEnd(); ++it) {
            const Row &row = table.at(it.value());
            if (!it.key().startsWith(prefix) || row.gone || seen.contains(it.value()))
                continue;
            if (chosen < 0 || row.texts.value(2) == event.module.field(ModuleField::Mac))
                chosen = it.value();
        }
        if (chosen < 0)
            continue;
        table[chosen].gone = true;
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
        if (index < outcome.firstAppended)
            outcome.updatedRows.append(index);
    }
    std::sort(outcome.updatedRows.begin(), outcome.updatedRows.end());
    return outcome;
}

QList<NX4_Data *> WatchBoard::records() const
{
    QList<NX4_Data *> list;
    list.reserve(table.size());
    for (const Row &row : table)
        list.append(row.record);
    return list;
}

bool WatchBoard::isNew(const Row &row, qint64 now)
{
    return !row.gone && row.appearedAt >= 0 && now - row.appearedAt < MarkTime;
}

bool WatchBoard::isChanged(const Row &row, int column, qint64 now)
{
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
