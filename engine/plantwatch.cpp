/*
 * Turns a scan record into the texts a watch compares, and tracks modules across scans to report
 * which ones appeared, changed or went. moduleState takes the table row's column texts, the
 * partner serial the module reports and the diagnosis tooltip. PlantWatch::update matches each
 * scan's states to the known entries of their identity and emits events for unpaired answers and
 * changed fields. It then counts misses for the entries no answer took and drops those that reach
 * the limit. The first update only records the starting plant.
 */
#include "engine/plantwatch.h"

#include "engine/diagnosis.h"
#include "engine/tablerow.h"
#include "protocol/nx4data.h"

#include <algorithm>

namespace {

struct FieldName
{
    const char *key;
    const char *title;
};

// In ModuleField's order; the keys are those of the scan's JSON.
const FieldName FieldNames[ModuleFieldCount] = {
    {"macText", "MAC Address"},       {"deviceName", "Device Name"},
    {"ipAddress", "IP - SB"},         {"netMask", "Subn. Mask"},
    {"gateway", "Def. Gatew."},       {"dhcp", "DHCP"},
    {"protocolName", "Protocol"},     {"ethernetProtocolIp", "IP-AS"},
    {"rs485Text", "SB / RS485 Addr"}, {"typeString", "Type"},
    {"revision", "Version"},          {"bplSerial", "Socket Ser. No."},
    {"partnerSerialNo", "Partner"},   {"diagnosis", "Diagnosis"},
};

// The row's columns each field comes from (tablerow.h).
const int RowColumn[ModuleFieldCount - 2] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};
// Serial and slot stay out of fields because they make up the identity. RowColumn leaves out
// columns 0, 1 and 11, so the looped fields run from Mac through SocketSerial.
constexpr int SerialColumn = 1;
constexpr int SlotColumn = 11;

// A module that sent no serial shows as zeros.
bool isMissingSerial(const QString &serial)
{
    // An empty serial also counts as missing, because all_of holds on an empty range.
    return std::all_of(serial.cbegin(), serial.cend(),
                       [](QChar c) { return c == QLatin1Char('0'); });
}

} // namespace

QString moduleFieldKey(ModuleField field)
{
    return QLatin1String(FieldNames[int(field)].key);
}

QString moduleFieldTitle(ModuleField field)
{
    return QLatin1String(FieldNames[int(field)].title);
}

QString ModuleState::identityKey() const
{
    // The prefixes keep the three kinds of key apart: serial "00123456" in slot 3 gives "serial
    // 00123456/3", which no "mac " or "ip " key can equal.
    if (!isMissingSerial(serial))
        return QStringLiteral("serial ") + serial + QLatin1Char('/') + QString::number(slot);
    if (!field(ModuleField::Mac).isEmpty())
        return QStringLiteral("mac ") + field(ModuleField::Mac);
    return QStringLiteral("ip ") + field(ModuleField::Ip);
}

ModuleState moduleState(const ModuleSnapshot &record, const Diagnosis &diagnosis)
{
    const QStringList row = tableRowTexts(record);
    ModuleState state;
    state.serial = row.at(SerialColumn);
    state.slot = record.slot;
    state.slotText = row.at(SlotColumn);
    // Partner and Diagnosis lie past this loop. Partner stays empty unless the record carries
    // redundant data.
    for (int i = 0; i < ModuleFieldCount - 2; ++i)
        state.fields[i] = row.at(RowColumn[i]);
    // The partner as the module itself reports it, so that a partner whose
    // own answer was lost in this scan does not count as a change.
    if (record.hasRedundantData && record.redundantData)
        state.setField(ModuleField::Partner,
                       partnerSerialText(record.redundantData->address.serialNo));
    // The diagnosis is kept as a field so that a new or cleared warning reads as a change.
    state.setField(ModuleField::Diagnosis, diagnosis.toolTip);
    return state;
}

QVector<FieldChange> fieldChanges(const ModuleState &before, const ModuleState &after)
{
    QVector<FieldChange> changes;
    for (int i = 0; i < ModuleFieldCount; ++i) {
        if (before.fields.at(i) != after.fields.at(i))
            changes.append({ModuleField(i), before.fields.at(i), after.fields.at(i)});
    }
    return changes;
}

QString shownValue(const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("(none)");
    // A value made only of blanks trims to empty text rather than "(none)". A multi-line error
    // diagnosis becomes a single line.
    QString text = value.trimmed();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// A miss limit below one is raised to one, and then a module goes after its first complete scan
// without it.
PlantWatch::PlantWatch(int misses, int countLimit)
    : missLimit(qMax(1, misses))
    , countLimit(countLimit)
{ }

int PlantWatch::moduleCount() const
{
    int count = 0;
    for (const QList<Known> &group : modules)
        count += group.size();
    return count;
}

QVector<WatchEvent> PlantWatch::update(const QVector<ModuleState> &scan, qint64 time, bool complete)
{
    // The scan's modules by identity, in scan order within each identity.
    QHash<QString, QVector<int>> byKey;
    QVector<QString> keys; // in the order of their first module
    for (int i = 0; i < scan.size(); ++i) {
        const QString key = scan.at(i).identityKey();
        QVector<int> &indexes = byKey[key];
        if (indexes.isEmpty())
            keys.append(key);
        indexes.append(i);
    }

    // Appeared and changed events by scan index, for their order.
    QVector<QPair<int, WatchEvent>> found;
    for (const QString &key : qAsConst(keys)) {
        const QVector<int> &indexes = byKey[key];
        // This creates an empty group for a new identity. Every answer below is either paired or
        // appended, so the group never stays empty.
        QList<Known> &group = modules[key];
        // Entries appended during this scan lie past knownBefore, so no answer can pair with
        // another answer from the same scan.
        const int knownBefore = group.size();
        QVector<int> partner(indexes.size(), -1); // index into group

        // Duplicate identities: the same MAC first, then the same IP-SB,
        // then whatever is left in order. Each answer takes the first free
        // known entry with its key; the entries are indexed by key, as a
        // flood of answers with one identity must not cost the square of
        // their number.
        const auto pair = [&](ModuleField field, bool emptyMatches) {
            QHash<QString, QVector<int>> freeByKey; // key -> known entries, in order
            for (int k = 0; k < knownBefore; ++k) {
                const QString key = group[k].state.field(field);
                // In the MAC pass an empty value is never a key, so answers without a MAC fall
                // through to the IP-SB pass. In that pass an empty value does pair.
                if (!group[k].matched && (emptyMatches || !key.isEmpty()))
                    freeByKey[key].append(k);
            }
            if (freeByKey.isEmpty())
                return;
            QHash<QString, int> next; // key -> the first entry not yet taken
            for (int c = 0; c < indexes.size(); ++c) {
                if (partner[c] >= 0)
                    continue;
                const QString key = scan.at(indexes[c]).field(field);
                const auto candidates = freeByKey.constFind(key);
                if (candidates == freeByKey.constEnd())
                    continue;
                int &position = next[key];
                while (position < candidates->size() && group[candidates->at(position)].matched)
                    ++position;
                if (position == candidates->size())
                    continue;
                // Example: entries with MACs A and B, and answers with B and then A. The first
                // answer takes entry 1 and the second takes entry 0, whatever their order.
                const int k = candidates->at(position++);
                group[k].matched = true;
                partner[c] = k;
            }
        };
        // With one answer and one entry, the fallback below pairs them directly. A changed MAC or
        // IP-SB then shows as a change, not as one module gone and another appeared.
        if (indexes.size() > 1 || knownBefore > 1) {
            pair(ModuleField::Mac, false);
            pair(ModuleField::Ip, true);
        }
        int nextFree = 0;
        for (int c = 0; c < indexes.size(); ++c) {
            if (partner[c] >= 0)
                continue;
            while (nextFree < knownBefore && group[nextFree].matched)
                ++nextFree;
            if (nextFree == knownBefore)
                break;
            group[nextFree].matched = true;
            partner[c] = nextFree++;
        }

        for (int c = 0; c < indexes.size(); ++c) {
            const ModuleState &state = scan.at(indexes[c]);
            // The key is identity plus MAC, so duplicates that differ by MAC count separately.
            // Once the set holds countLimit entries it grows no more, and so modulesSeen stops
            // there too.
            if (seen.size() < countLimit)
                seen.insert(key + QLatin1Char(' ') + state.field(ModuleField::Mac));
            if (partner[c] < 0) {
                Known added;
                added.state = state;
                added.order = nextOrder++;
                added.lastSeen = time;
                added.matched = true;
                group.append(added);
                // Until the first scan ends nothing is reported: the entries recorded in that scan
                // are the plant the watch starts from.
                if (started) {
                    WatchEvent event;
                    event.kind = WatchEvent::Appeared;
                    event.time = time;
                    event.module = state;
                    event.lastSeen = time;
                    found.append({indexes[c], event});
                    ++totals.appeared;
                }
                continue;
            }
            Known &known = group[partner[c]];
            QVector<FieldChange> changes = fieldChanges(known.state, state);
            known.state = state;
            // Any answer clears the miss count, so only misses in a row lead to Gone.
            known.missed = 0;
            known.lastSeen = time;
            if (!changes.isEmpty()) {
                WatchEvent event;
                event.kind = WatchEvent::Changed;
                event.time = time;
                event.module = state;
                event.changes = std::move(changes);
                event.lastSeen = time;
                found.append({indexes[c], event});
                ++totals.changed;
            }
        }
    }
    // Grouping by identity scattered the events; sorting by scan index puts them back in scan
    // order.
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });

    // What this scan missed.
    QVector<QPair<quint64, WatchEvent>> gone;
    for (auto group = modules.begin(); group != modules.end();) {
        QList<Known> &list = group.value();
        for (auto known = list.begin(); known != list.end();) {
            if (known->matched) {
                known->matched = false;
                ++known;
                continue;
            }
            // An incomplete scan neither counts nor clears a miss. With the default limit of 2,
            // the first complete miss sets missed to 1 and keeps the entry, and the second makes
            // it gone.
            if (!complete || ++known->missed < missLimit) {
                ++known;
                continue;
            }
            WatchEvent event;
            event.kind = WatchEvent::Gone;
            event.time = time;
            event.module = known->state;
            event.lastSeen = known->lastSeen;
            gone.append({known->order, event});
            ++totals.gone;
            known = list.erase(known);
        }
        // Erasing an emptied group frees its identity, so a module that returns later appears
        // again.
        if (list.isEmpty())
            group = modules.erase(group);
        else
            ++group;
    }
    std::sort(gone.begin(), gone.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });

    started = true;
    totals.modulesSeen = seen.size();
    QVector<WatchEvent> events;
    events.reserve(found.size() + gone.size());
    for (const auto &entry : qAsConst(found))
        events.append(entry.second);
    for (const auto &entry : qAsConst(gone))
        events.append(entry.second);
    return events;
}
