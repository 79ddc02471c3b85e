#pragma once

#include "protocol/nx4data.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
struct Diagnosis;

// What a watch compares of a module from one scan to the next. Everything
// the table shows but the "No." (which moves whenever a module comes or
// goes), the redundancy partner the module reports and the row's diagnosis.
enum class ModuleField {
    Mac,
    Name,
    Ip,
    Mask,
    Gateway,
    Dhcp,
    Protocol,
    ProtocolIp,
    Rs485,
    Type,
    Version,
    SocketSerial,
    Partner,
    Diagnosis,
};
constexpr int ModuleFieldCount = int(ModuleField::Diagnosis) + 1;

// The field's name in machine-readable output, as the scan's JSON names it
// ("ipAddress", "deviceName", ...; "partnerSerialNo", "diagnosis").
QString moduleFieldKey(ModuleField field);
// The field's title as the table's header shows it ("IP - SB " trimmed);
// "Partner" and "Diagnosis" for the two the table has no column for.
QString moduleFieldTitle(ModuleField field);

// One module as one scan saw it. Its identity is its serial number and
// slot; a module whose answer carries no serial is known by its MAC, and
// one without either by its IP-SB.
struct ModuleState
{
    QString serial; // as the table shows it; empty when the module sent none
    int slot = 255; // 255: the module sent none
    QString slotText; // as the table shows it
    QVector<QString> fields = QVector<QString>(ModuleFieldCount);

    const QString &field(ModuleField which) const { return fields.at(int(which)); }
    void setField(ModuleField which, const QString &value) { fields[int(which)] = value; }
    // The key a module is matched by from scan to scan.
    QString identityKey() const;
};

// The state of a record of a scan, with the diagnosis its row shows.
ModuleState moduleState(const ModuleSnapshot &record, const Diagnosis &diagnosis);

struct FieldChange
{
    ModuleField field;
    QString before;
    QString after;
};

// The fields that differ between two states of one module, in field order.
QVector<FieldChange> fieldChanges(const ModuleState &before, const ModuleState &after);

// A field's value as an event shows it: on one line, "(none)" for an empty
// one, so that a field that lost its value still reads as a change.
QString shownValue(const QString &value);

struct WatchEvent
{
    enum Kind { Appeared, Gone, Changed };
    Kind kind = Appeared;
    qint64 time = 0; // of the scan that gave the event (ms since the epoch)
    // Appeared, Changed: the module as this scan saw it; Gone: as it was
    // last seen.
    ModuleState module;
    QVector<FieldChange> changes; // Changed only
    qint64 lastSeen = 0; // of the last scan that saw the module
};

struct WatchSummary
{
    // distinct modules, the first scan's included, up to the watch's count
    // limit
    int modulesSeen = 0;
    int appeared = 0;
    int gone = 0;
    int changed = 0; // changed events, not fields
};

// Compares each scan of a watch with what the scans before it saw. The
// first scan sets the plant the watch starts from and gives no events.
// After that a module the watch does not know appears; a known one whose
// fields differ from its last answer has changed; a known one that is
// missing from `misses` scans in a row is gone (one lost datagram must not
// make a module come and go). A module that comes back after it was gone
// appears again.
//
// Two modules may report the same serial and slot (a copied configuration,
// a faulty module): their answers are told apart by MAC, then by IP-SB,
// then by their order in the scan.
//
// No clock and no socket: the caller gives each scan with its time, so the
// behaviour is a function of the scans alone.
class PlantWatch
{
public:
    static constexpr int DefaultMisses = 2;
    // Distinct modules the summary counts at most: five scans' worth of the
    // scan's own cap, so that a segment flooded with forged answers cannot
    // grow a watch of days without end.
    static constexpr int DefaultCountLimit = 100000;

    explicit PlantWatch(int misses = DefaultMisses, int countLimit = DefaultCountLimit);

    int misses() const { return missLimit; }
    bool hasStarted() const { return started; }

    // One scan, modules in table order: the events it gives, appeared and
    // changed ones in the scan's order, then the gone ones in the order the
    // watch first saw them. A scan that is not complete (a request could not
    // be sent, more modules answered than it lists) tells what answered but
    // not who is missing: it counts no miss.
    QVector<WatchEvent> update(const QVector<ModuleState> &scan, qint64 time, bool complete = true);

    // The modules the watch holds now: the ones of the last scan and the
    // ones that missed fewer scans than make them gone.
    int moduleCount() const;
    WatchSummary summary() const { return totals; }

private:
    struct Known
    {
        ModuleState state;
        quint64 order = 0; // when first seen; orders the gone events
        int missed = 0;
        qint64 lastSeen = 0;
        bool matched = false; // by the scan being read
    };

    const int missLimit;
    const int countLimit;
    bool started = false;
    quint64 nextOrder = 0;
    // By identity key; more than one entry only for duplicate identities.
    QHash<QString, QList<Known>> modules;
    // The identities with their MAC ever seen, for the summary.
    QSet<QString> seen;
    WatchSummary totals;
};
